#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "app/options.hpp"
#include "engine/migration_engine.hpp"

namespace varnolt {

// Creates the engine, resolves the rule files of the domain from the rules root, prints them
// on `out` and loads them in order, the loader's warnings following on `out`. A missing
// argument or an empty list is a failure whose line goes to standard output.
MigrationEngine selectRuleSet(const Options& options, const std::string& rulesRoot, std::ostream& out);

// ["a", "b"] with quotes, backslashes and non-graphical characters escaped.
std::string formatTextList(const std::vector<std::string>& items);

}  // namespace varnolt
