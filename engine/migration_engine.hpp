#pragma once
#include <string>
#include <vector>

#include "engine/rule.hpp"

namespace varnolt {

// Holds the run's ordered rule list: rule files in load order, blocks and rule tags in
// document order. The list only grows.
class MigrationEngine {
public:
    std::vector<Rule> rules;

    // Reads one rule file and appends its rules. A missing or unreadable file is reported on
    // one line of standard output and the call returns normally.
    void loadRules(const std::string& rulePath);

    // Applies every rule in list order, each to the result of the one before. Fails on a
    // pattern that does not compile or a faulty replacement format for a match.
    std::string applyRules(const std::string& text) const;
};

}  // namespace varnolt
