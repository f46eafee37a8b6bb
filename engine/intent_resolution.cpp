#include "engine/intent_resolution.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/paths.hpp"
#include "text/split.hpp"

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

}  // namespace

std::vector<std::string> resolveIntent(const std::string& rulesRoot, const std::string& context,
                                       const std::string& intent) {
    const std::string intentFile = intent + ".sdl";

    // Every level along the context is tested and a deeper find replaces a shallower one. The
    // context is cut at every "/" and nowhere else; an empty piece repeats the level it stands
    // at, and an empty context has no level.
    std::optional<std::string> found;
    std::string level = rulesRoot;
    for (const std::string_view piece : splitText(context, "/", EmptyPieces::Keep)) {
        level = joinPath(level, piece);
        if (auto hit = candidateIn(level, intentFile)) found = std::move(hit);
    }
    if (!found) found = candidateIn(rulesRoot, intentFile);
    if (!found) return {};
    return {*found};
}

}  // namespace varnolt
