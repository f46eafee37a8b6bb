#pragma once
#include <string>

namespace varnolt {

// The clone folder, in the working folder.
inline constexpr const char* cloneDir = ".varnolt-rules-tmp";

// Removes any clone folder, then clones one branch of the repository into it. A clone that
// fails, or a git that cannot be started, is the failure "Failed to clone rules repository.",
// a line of standard output.
void cloneRulesRepo(const std::string& rulesRepo, const std::string& rulesRepoBranch);

// Removes the clone folder and everything in it, never following a link out of it; prints
// nothing, ignores what it cannot remove, leaves an entry of that name that is no folder.
void removeCloneFolder() noexcept;

}  // namespace varnolt
