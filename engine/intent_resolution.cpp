#include "engine/intent_resolution.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "system/paths.hpp"

namespace varnolt {
namespace {

// A folder's own intent file, else the one in its "default" sub-folder, else nothing.
std::optional<std::string> candidateIn(const std::string& folder, const std::string& intentFile) {
    std::string own = joinPath(folder, intentFile);
    if (pathExists(own)) return own;
    std::string fallback = joinPath(folder, "default", intentFile);
    if (pathExists(fallback)) return fallback;
    return std::nullopt;
}

// Cuts the context at every "/" and nowhere else; empty pieces are kept (they repeat the
// level they stand at), and an empty context gives no piece.
std::vector<std::string> contextPieces(const std::string& context) {
    std::vector<std::string> pieces;
    if (context.empty()) return pieces;
    size_t start = 0;
    for (;;) {
        const size_t slash = context.find('/', start);
        if (slash == std::string::npos) break;
        pieces.push_back(context.substr(start, slash - start));
        start = slash + 1;
    }
    pieces.push_back(context.substr(start));
    return pieces;
}

}  // namespace

std::vector<std::string> resolveIntent(const std::string& rulesRoot, const std::string& context,
                                       const std::string& intent) {
    const std::string intentFile = intent + ".sdl";

    // Every level along the context is tested and a deeper find replaces a shallower one.
    std::optional<std::string> found;
    std::string level = rulesRoot;
    for (const std::string& piece : contextPieces(context)) {
        level = joinPath(level, piece);
        if (auto hit = candidateIn(level, intentFile)) found = std::move(hit);
    }
    if (!found) found = candidateIn(rulesRoot, intentFile);
    if (!found) return {};
    return {*found};
}

}  // namespace varnolt
