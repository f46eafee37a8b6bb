#pragma once
#include <string>
#include <vector>

namespace varnolt {

// The rule files along a chain with the fewest edges from `from` to `to`, in the order in
// which they apply; empty when the folder does not exist, no chain exists, or from == to.
std::vector<std::string> findMigrationPath(const std::string& searchFolder, const std::string& from,
                                           const std::string& to);

}  // namespace varnolt
