#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/rule.hpp"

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

    // The most bytes the rules may make of a text of `textSize` bytes: 64 MiB, or 100 times
    // the text when that is more.
    static size_t growthBound(size_t textSize);
};

}  // namespace varnolt
