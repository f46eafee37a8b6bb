#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>

#include "engine/literal_presence.hpp"
#include "engine/migration_engine.hpp"
#include "regex/regex.hpp"
#include "text/failure.hpp"
#include "text/utf8.hpp"

namespace varnolt {
namespace {

ApplyTuning gTuning;

// Thrown while a rule's result is built, when it would pass the bound on what the rules may
// make of a text.
struct TooLarge {};

// Replaces every occurrence of `pattern` (non-empty), left to right and without overlap, by
// `replacement` taken literally. Returns false when there is none. The result never passes
// `bound` bytes. With `edits`, the replacements made are added to it.
bool replaceLiteral(std::string_view text, std::string_view pattern, std::string_view replacement,
                    std::string& result, size_t bound, TextEdits* edits) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* from = begin;
    const void* hit = memmem(from, static_cast<size_t>(end - from), pattern.data(), pattern.size());
    if (!hit) return false;
    // The result's size (at most the text's, when the replacement is no longer than the
    // pattern) is known before it is built, so that it is made once at its size:
    // a string that outgrows its room would be copied into one twice as large, beside the text.
    size_t resultSize = text.size();
    if (replacement.size() > pattern.size()) {
        for (const void* at = hit; at != nullptr;) {
            const char* next = static_cast<const char*>(at) + pattern.size();
            resultSize += replacement.size() - pattern.size();
            if (resultSize > bound) throw TooLarge{};
            at = memmem(next, static_cast<size_t>(end - next), pattern.data(), pattern.size());
        }
    }
    std::string out;
    out.reserve(resultSize);
    while (hit) {
        const char* at = static_cast<const char*>(hit);
        // What is built so far, this piece, and what the rest of the text will add at least.
        if (out.size() + static_cast<size_t>(at - from) + replacement.size() + static_cast<size_t>(end - at) -
                pattern.size() > bound) {
            throw TooLarge{};
        }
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

// A text of a rule as the failure shows it: quoted, with quotes, backslashes and control
// characters escaped, and cut short when it is long.
std::string quoted(const std::string& text) {
    constexpr size_t kShown = 60;
    std::string out = "\"";
    for (size_t i = 0; i < text.size() && i < kShown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > kShown) out += "...";
    return out + "\"";
}

Failure growthFailure(std::string_view textName, size_t ruleNumber, const Rule& rule, const std::string& what) {
    std::string message;
    if (!textName.empty()) (message += textName) += ": ";
    message += "rule " + std::to_string(ruleNumber) + " (" + rule.kind + " " + quoted(rule.pattern) + " " +
               quoted(rule.replacement) + ") grows the text " + what;
    return Failure(message);
}

}  // namespace

size_t MigrationEngine::growthBound(size_t textSize) {
    constexpr size_t kFloor = size_t{64} << 20;
    constexpr size_t kRatio = 100;
    return textSize > kFloor / kRatio ? textSize * kRatio : kFloor;
}

std::string MigrationEngine::applyRules(const std::string& text, std::string_view textName) const {
    std::string result = text;
    applyRulesTo(result, textName);
    return result;
}

bool MigrationEngine::applyRulesTo(std::string& current, std::string_view textName) const {
    const size_t bound = growthBound(current.size());
    bool replaced = false;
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
    for (size_t i = 0; i < rules.size(); ++i) {
        const Rule& rule = rules[i];
        if (presence && !presence->mayChange(i, current)) continue;
        edits.clear();
        bool changed = false;
        // A text that the rules keep growing would take all memory: the growth is bounded, and
        // memory running out is a failure of the rule as well.
        try {
            if (rule.kind == "regex") {
                changed = regexReplace(rule.pattern, current, ascii, rule.replacement, next, track);
            } else if (rule.kind == "replace" && !rule.pattern.empty()) {
                changed = replaceLiteral(current, rule.pattern, rule.replacement, next, bound, track);
            }
        } catch (const TooLarge&) {
            throw growthFailure(textName, i + 1, rule, "past " + std::to_string(bound) + " bytes");
        } catch (const std::bad_alloc&) {
            throw growthFailure(textName, i + 1, rule, "past what memory holds");
        } catch (const std::length_error&) {
            throw growthFailure(textName, i + 1, rule, "past what memory holds");
        }
        if (changed) {
            if (next.size() > bound) {
                throw growthFailure(textName, i + 1, rule, "past " + std::to_string(bound) + " bytes");
            }
            current.swap(next);
            // The text before this rule is not needed any more; freed now, it is not held
            // beside the next rule's result while that is built. (Assigning an empty string
            // would keep its room.)
            std::string().swap(next);
            replaced = true;
            ascii = isPureAscii(current);
            if (presence) presence->changed(i, current, edits);
        }
    }
    return replaced;
}

void setApplyTuning(const ApplyTuning& tuning) { gTuning = tuning; }

ApplyTuning applyTuning() { return gTuning; }

}  // namespace varnolt
