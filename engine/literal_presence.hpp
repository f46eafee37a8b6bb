#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/rule_literals.hpp"
#include "text/text_edits.hpp"

namespace varnolt {

// Which literals of a rule list one text holds, while the rules change it one after another.
// The text is scanned once for all of them; after a rule changes it, only the neighbourhood
// of what changed is scanned again, and an occurrence known before stays known wherever no
// change touched it. What is not known is found out when a rule asks (memmem).
class LiteralPresence {
public:
    // `recheckNearChanges` false: after every change the whole text is scanned again.
    LiteralPresence(const RuleLiterals& literals, std::string_view text, bool recheckNearChanges);

    // Whether rule `rule` may change `text`, the text as the rules before it left it: false
    // only when the text lacks its literal.
    bool mayChange(size_t rule, std::string_view text);

    // Rule `rule` has turned the text into `text`, by `edits`.
    void changed(size_t rule, std::string_view text, const TextEdits& edits);

private:
    enum class State : uint8_t { Absent, Present, Unknown };

    // Whether a rule still to come needs the literal.
    bool needed(size_t literal) const { return literals_.lastRule[literal] >= nextRule_; }
    void scanAll(std::string_view text);
    void scanNear(std::string_view text, const std::vector<TextEdit>& edits, const std::vector<size_t>& newStarts);

    const RuleLiterals& literals_;
    bool recheckNearChanges_;
    size_t nextRule_ = 0;         // the rules before it have been applied
    std::vector<State> state_;    // by literal
    std::vector<size_t> at_;      // by literal: where a Present one occurs
};

}  // namespace varnolt
