#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/options.hpp"
#include "engine/migration_engine.hpp"

namespace varnolt {

// Creates the engine, resolves the rule files of the domain from the rules root, prints
// them and loads them in order. Empty after one of the step's failure lines.
std::optional<MigrationEngine> selectRuleSet(const Options& options, const std::string& rulesRoot);

// ["a", "b"] with quotes, backslashes and non-graphical characters escaped.
std::string formatTextList(const std::vector<std::string>& items);

}  // namespace varnolt
