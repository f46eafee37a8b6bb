#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/rule.hpp"
#include "engine/rule_literals.hpp"

namespace varnolt {

// Holds the run's ordered rule list: rule files in load order, blocks and rule tags in
// document order. The list only grows.
class MigrationEngine {
public:
    std::vector<Rule> rules;

    // Receives each warning of the loader as one line, without its line end.
    using WarningSink = std::function<void(const std::string& line)>;

    // Reads one rule file and appends its rules. A missing or unreadable file is reported to
    // `warn` and the call returns normally; without a sink the warning is dropped.
    void loadRules(const std::string& rulePath, const WarningSink& warn = {});

    // Applies every rule in list order, each to the result of the one before. Fails on a
    // pattern that does not compile or a faulty replacement format for a match, and on a rule
    // whose result would pass growthBound of the text, or more than memory holds: a failure
    // naming the text by `textName` (when given) and the rule by its place and its texts.
    std::string applyRules(const std::string& text, std::string_view textName = {}) const;

    // applyRules on `text` itself, which holds the result afterwards: no copy of the text is
    // kept, so a large text takes little more than twice its size while the rules run. False
    // when no rule replaced anything (the text is as it was); true does not say that the
    // result differs, as replacements may give back what they replaced.
    bool applyRulesTo(std::string& text, std::string_view textName = {}) const;

    // The most bytes the rules may make of a text of `textSize` bytes: 64 MiB, or 100 times
    // the text when that is more.
    static size_t growthBound(size_t textSize);

private:
    // The literals of the rules, found once for all texts (copies of an engine share it).
    std::shared_ptr<RuleLiteralCache> literals_ = std::make_shared<RuleLiteralCache>();
};

// The speed-ups of applyRules, which never change a result; switched off only to measure or
// check them.
struct ApplyTuning {
    bool literalScan = true;         // one scan of a text tells which rules' literals it holds
                                     // (else each rule looks for its own)
    bool recheckNearChanges = true;  // after a rule changed the text, only what lies near the
                                     // change is scanned again (else the whole text)
};
void setApplyTuning(const ApplyTuning& tuning);
ApplyTuning applyTuning();

}  // namespace varnolt
