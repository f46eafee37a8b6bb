#pragma once
#include <string>
#include <vector>

namespace varnolt {

// The folder entries directly inside the unpack folder, each joined to it.
std::vector<std::string> topLevelDirectories(const std::string& extractDir);

// The root of an unpacked archive: the sub-path when given, else its single top-level
// folder, else the unpack folder itself.
std::string archiveRoot(const std::string& extractDir, const std::string& subPath);

// Moves the root into its "rules" entry unless the root shows rules of its own: an
// operating-system folder in the "filesystem" domain, an entry ending in ".sdl" elsewhere.
std::string chooseRulesRoot(const std::string& root, const std::string& domain);

}  // namespace varnolt
