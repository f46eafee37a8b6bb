#pragma once
// Folder listings in the platform's order (nothing sorted, hidden entries included).
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace varnolt {

struct FolderEntry {
    std::string path;       // the listed folder's path joined with the name
    std::string name;
    bool isFolder = false;  // a link to a folder counts as a folder
    dev_t device = 0;       // of the folder a folder entry leads to; both 0 when it cannot be examined
    ino_t inode = 0;
};

// The entries of one folder, except "." and "..". An empty path lists the working folder.
// Fails, naming the folder and the platform's reason, when the listing cannot be opened, and
// naming the folder and the name, escaped, when an entry's name is not valid UTF-8 (no path
// can be made of it); a listing that breaks off after it has begun just ends.
std::vector<FolderEntry> listFolder(const std::string& folder);

struct WalkOptions {
    // Asked before a folder entry is entered; false leaves everything beneath it out
    // (the entry itself is still visited).
    std::function<bool(const FolderEntry&)> enter;
    // Called just before an entry that is, or may be, a symbolic link is examined (followed to
    // see whether it leads to a folder), with nothing else done in between.
    std::function<void()> beforeLink;
};

// Walks everything beneath `root`, depth-first and post-order: a folder entry is entered
// where it stands in its parent's listing, everything beneath it is visited, then the entry
// itself. Listings are read as the walk goes, and fail as listFolder's do. A folder that leads
// back to a folder on the current walk path (a link loop) is visited but not entered.
void walkFolderTree(const std::string& root, const std::function<void(const FolderEntry&)>& visit,
                    const WalkOptions& options = {});

}  // namespace varnolt
