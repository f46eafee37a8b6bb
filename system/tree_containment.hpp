#pragma once
// Whether a folder tree made by another program (tar, git) holds only what may be read as
// rules: files, folders and links that stay inside it.
#include <cstdint>
#include <optional>
#include <string>

namespace varnolt {

struct TreeFault {
    std::string entry;   // the entry's path below the root
    std::string reason;  // what it is, as "a link that leads outside <the root's name>"
};

enum class HardLinks {
    Refused,  // a file with another name outside the tree is a fault
    Allowed,  // files may have other names (git links its objects to a local source repository)
};

// The first fault found below `root`, in no particular order; nothing when there is none. A
// fault is a link that leads outside the tree (an absolute one, one whose ".." climbs above
// the root, or one that reaches outside through other links), a device, a FIFO, a socket, or,
// when refused, a file with more names than the tree holds. `rootName` names the root in the
// reason. Links are never followed out of the tree to find out.
std::optional<TreeFault> findTreeFault(const std::string& root, const std::string& rootName, HardLinks hardLinks);

// The sum of the sizes of the regular files below `root`, counted as well as they can be
// while another program changes the tree: entries that vanish meanwhile are passed over.
std::uint64_t treeFileBytes(const std::string& root) noexcept;

}  // namespace varnolt
