#pragma once
#include <string>
#include <vector>

namespace varnolt {

// The intent file of the deepest level along the context path (a folder's own file before
// its "default" one), else the root's own or "default" one; at most one path, maybe none.
std::vector<std::string> resolveIntent(const std::string& rulesRoot, const std::string& context,
                                       const std::string& intent);

}  // namespace varnolt
