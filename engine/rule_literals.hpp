#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/literal_scanner.hpp"
#include "engine/rule.hpp"
#include "regex/regex.hpp"

namespace varnolt {

// For each rule of a list, the literal a text must hold for the rule to change it (for a
// regex rule, the one its search looks for; for a replace rule, its text), and one scanner
// that finds them all.
struct RuleLiterals {
    static constexpr size_t kNone = SIZE_MAX;

    explicit RuleLiterals(const std::vector<Rule>& rules);

    std::vector<size_t> ofRule;         // by rule: the index of its literal; kNone: the rule is always run
    std::vector<std::string> literals;  // each once
    std::vector<size_t> lastRule;       // by literal: the last rule that needs it
    std::unique_ptr<LiteralScanner> scanner;
};

// The RuleLiterals of the current rule list and regex tuning, made again when either changes.
// Safe to use from many threads at once.
class RuleLiteralCache {
public:
    std::shared_ptr<const RuleLiterals> get(const std::vector<Rule>& rules);

private:
    std::mutex mutex_;
    std::vector<Rule> rules_;
    RegexTuning tuning_;
    std::shared_ptr<const RuleLiterals> current_;
};

}  // namespace varnolt
