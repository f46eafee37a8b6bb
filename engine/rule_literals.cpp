#include "engine/rule_literals.hpp"

#include <algorithm>
#include <map>

namespace varnolt {
namespace {

// The literal of one rule; "" for one that is always run (or that never changes a text).
std::string literalOf(const Rule& rule) {
    if (rule.kind == "replace") return rule.pattern;
    if (rule.kind != "regex") return {};
    try {
        return regexRequiredLiteral(rule.pattern);
    } catch (const RegexError&) {
        return {};  // it fails when its turn comes, after the rules before it have run
    }
}

}  // namespace

RuleLiterals::RuleLiterals(const std::vector<Rule>& rules) {
    std::map<std::string, size_t, std::less<>> index;
    for (size_t r = 0; r < rules.size(); ++r) {
        std::string literal = literalOf(rules[r]);
        if (literal.empty()) {
            ofRule.push_back(RuleLiterals::kNone);
            continue;
        }
        auto [it, added] = index.try_emplace(literal, literals.size());
        if (added) {
            literals.push_back(std::move(literal));
            lastRule.push_back(r);
        }
        ofRule.push_back(it->second);
        lastRule[it->second] = r;
    }
    scanner = std::make_unique<LiteralScanner>(literals);
}

std::shared_ptr<const RuleLiterals> RuleLiteralCache::get(const std::vector<Rule>& rules) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const RegexTuning tuning = regexTuning();
    if (!current_ || rules_ != rules || !(tuning_ == tuning)) {
        current_ = std::make_shared<const RuleLiterals>(rules);
        rules_ = rules;
        tuning_ = tuning;
    }
    return current_;
}

}  // namespace varnolt
