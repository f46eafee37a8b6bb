#include <cstring>

#include "engine/migration_engine.hpp"
#include "regex/regex.hpp"
#include "text/utf8.hpp"

namespace varnolt {
namespace {

// Replaces every occurrence of `pattern` (non-empty), left to right and without overlap, by
// `replacement` taken literally. Returns false when there is none.
bool replaceLiteral(std::string_view text, std::string_view pattern, std::string_view replacement,
                    std::string& result) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* from = begin;
    const void* hit = memmem(from, static_cast<size_t>(end - from), pattern.data(), pattern.size());
    if (!hit) return false;
    std::string out;
    out.reserve(text.size());
    while (hit) {
        const char* at = static_cast<const char*>(hit);
        out.append(from, at);
        out.append(replacement);
        from = at + pattern.size();
        hit = memmem(from, static_cast<size_t>(end - from), pattern.data(), pattern.size());
    }
    out.append(from, end);
    result = std::move(out);
    return true;
}

}  // namespace

std::string MigrationEngine::applyRules(const std::string& text) const {
    std::string current = text;
    bool ascii = isPureAscii(current);
    std::string next;
    for (const Rule& rule : rules) {
        bool changed = false;
        if (rule.kind == "regex") {
            changed = regexReplace(rule.pattern, current, ascii, rule.replacement, next);
        } else if (rule.kind == "replace" && !rule.pattern.empty()) {
            changed = replaceLiteral(current, rule.pattern, rule.replacement, next);
        }
        if (changed) {
            current.swap(next);
            ascii = isPureAscii(current);
        }
    }
    return current;
}

}  // namespace varnolt
