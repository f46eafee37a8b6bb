#include <cstring>
#include <optional>

#include "engine/literal_presence.hpp"
#include "engine/migration_engine.hpp"
#include "regex/regex.hpp"
#include "text/utf8.hpp"

namespace varnolt {
namespace {

ApplyTuning gTuning;

// Replaces every occurrence of `pattern` (non-empty), left to right and without overlap, by
// `replacement` taken literally. Returns false when there is none. With `edits`, the
// replacements made are added to it.
bool replaceLiteral(std::string_view text, std::string_view pattern, std::string_view replacement,
                    std::string& result, TextEdits* edits) {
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
        if (edits) {
            const size_t start = static_cast<size_t>(at - begin);
            edits->add(start, start + pattern.size(), replacement.size());
        }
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
    // Rules whose literal the text lacks are passed over.
    std::shared_ptr<const RuleLiterals> literals;
    std::optional<LiteralPresence> presence;
    if (gTuning.literalScan) {
        literals = literals_->get(rules);
        presence.emplace(*literals, current, gTuning.recheckNearChanges);
    }
    TextEdits edits;
    TextEdits* const track = presence ? &edits : nullptr;
    for (size_t r = 0; r < rules.size(); ++r) {
        const Rule& rule = rules[r];
        if (presence && !presence->mayChange(r, current)) continue;
        edits.clear();
        bool changed = false;
        if (rule.kind == "regex") {
            changed = regexReplace(rule.pattern, current, ascii, rule.replacement, next, track);
        } else if (rule.kind == "replace" && !rule.pattern.empty()) {
            changed = replaceLiteral(current, rule.pattern, rule.replacement, next, track);
        }
        if (changed) {
            current.swap(next);
            ascii = isPureAscii(current);
            if (presence) presence->changed(r, current, edits);
        }
    }
    return current;
}

void setApplyTuning(const ApplyTuning& tuning) { gTuning = tuning; }

ApplyTuning applyTuning() { return gTuning; }

}  // namespace varnolt
