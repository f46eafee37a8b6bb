#pragma once
// Trees of test files made from a list of entries, and the whole state of a tree, so that two
// runs over the same tree can be compared entry by entry.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace varnolt::test {

struct TreeItem {
    enum class Kind { File, Folder, Link, HardLink, Pipe };
    std::string path;  // relative to the tree's root
    Kind kind = Kind::File;
    std::string text;  // a file's bytes, a link's target, or the path (relative to the root) a hard link names again
    mode_t mode = 0644;  // of a file, a folder or a pipe, set exactly
};

// Makes the items below `root` in list order, with their missing parent folders.
void makeItems(const std::string& root, const std::vector<TreeItem>& items);

// A tree of `count` files below `top`, several to a folder in nested folders, of several modes
// and sizes: most hold "old" and end in ".py" or ".h"; some lack "old", some end in ".txt".
// The same arguments always give the same items.
std::vector<TreeItem> sourceFiles(const std::string& top, size_t count);

// One entry of a tree as the file system has it.
struct TreeEntry {
    std::string kind;        // "file", "folder", "link", "pipe" or "other"
    mode_t mode = 0;         // permission bits
    std::string bytes;       // a file's content, a link's target
    std::string sameFileAs;  // for a file of several names: the first of them in the tree
    bool operator==(const TreeEntry&) const = default;
};

// Every entry below `root` (the root itself left out), by path relative to it; links are
// never followed.
using TreeState = std::map<std::string, TreeEntry>;
TreeState treeState(const std::string& root);

// The state as text, one line per entry, bytes escaped: to compare and show differences.
std::string describe(const TreeState& state);

// The paths of the entries that are new, gone or different in `after`, sorted.
std::vector<std::string> changedEntries(const TreeState& before, const TreeState& after);

// The paths of the entries whose name is that of a temporary file of a write in progress.
std::vector<std::string> temporariesIn(const TreeState& state);

}  // namespace varnolt::test
