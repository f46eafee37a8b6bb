/*
 * Lists folders through opendir and readdir and walks trees depth-first beneath a root.
 * openListing opens a listing, and nextEntry turns each raw entry into a FolderEntry: it skips "."
 * and "..", refuses names that are not valid UTF-8, and uses stat to follow entries that may be
 * folders. listFolder collects a single listing. walkFolderTree seeds a stack of folder identities
 * with the root, then walkBelow recurses, pushing each entered folder's device and inode and
 * popping it on return, so a folder already on the current path is not entered again.
 */
#include "system/folder_walk.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "system/paths.hpp"
#include "text/failure.hpp"
#include "text/printable_text.hpp"
#include "text/utf8.hpp"

namespace varnolt {
namespace {

// Lets unique_ptr close the listing on every way out, including a Failure thrown by nextEntry
// partway through.
struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

DirHandle openListing(const std::string& folder) {
    // An empty folder string stands for the working folder, which is opened as ".".
    const char* where = folder.empty() ? "." : folder.c_str();
    DIR* dir = ::opendir(where);
    if (dir == nullptr) {
        throw Failure("cannot list folder '" + printableText(where) + "': " + std::strerror(errno));
    }
    return DirHandle(dir);
}

// Reads the next entry of an open listing; false at the end or when the listing breaks off.
bool nextEntry(DIR* dir, const std::string& folder, FolderEntry& entry, const WalkOptions* options = nullptr) {
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (d == nullptr) return false;
        // These two would make a walk enter the folder itself or its parent again.
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        entry.name = d->d_name;
        if (checkUtf8(entry.name).fault != Utf8Fault::None) {
            throw Failure("cannot list folder '" + printableText(folder.empty() ? "." : folder) + "': the name " +
                          printableText(entry.name) + " is not valid UTF-8");
        }
        // The same entry object is reused on every call, so each field below is reset before it is
        // decided.
        entry.path = joinPath(folder, entry.name);
        entry.isFolder = false;
        entry.device = 0;
        entry.inode = 0;
        // Only entries that the listing calls folders, links or unknown are examined, and stat
        // follows links; a regular file needs no call. A link to a folder gets isFolder true and
        // the target folder's device and inode.
        if (d->d_type == DT_DIR || d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
            // A plain folder entry does not call beforeLink; links and entries of unknown type
            // call it right before stat.
            if (d->d_type != DT_DIR && options != nullptr && options->beforeLink) options->beforeLink();
            struct stat st {};
            if (::stat(entry.path.c_str(), &st) == 0) {
                if (S_ISDIR(st.st_mode)) {
                    entry.isFolder = true;
                    entry.device = st.st_dev;
                    entry.inode = st.st_ino;
                }
            } else if (d->d_type == DT_DIR) {
                // The listing says folder but the entry cannot be examined (a listed folder
                // without search permission): it stays a folder, so entering it reports why.
                entry.isFolder = true;
            }
        }
        return true;
    }
}

struct FolderId {
    dev_t device;
    ino_t inode;
};

void walkBelow(const std::string& folder, std::vector<FolderId>& onPath,
               const std::function<void(const FolderEntry&)>& visit, const WalkOptions& options) {
    DirHandle dir = openListing(folder);
    FolderEntry entry;
    while (nextEntry(dir.get(), folder, entry, &options)) {
        if (entry.isFolder) {
            bool loops = false;
            // Both 0 means the entry could not be examined, so it matches nothing on the path and
            // is entered, letting openListing report why it fails.
            const bool known = entry.device != 0 || entry.inode != 0;
            for (const FolderId& id : onPath) {
                if (known && id.device == entry.device && id.inode == entry.inode) loops = true;
            }
            if (!loops && (!options.enter || options.enter(entry))) {
                // Pushing before the recursion and popping after keeps onPath to the ancestors of
                // the current folder only, so a folder reached by two separate paths is still
                // entered each time.
                onPath.push_back({entry.device, entry.inode});
                walkBelow(entry.path, onPath, visit, options);
                onPath.pop_back();
            }
        }
        // The entry is visited after everything beneath it, which makes the walk post-order.
        visit(entry);
    }
}

}  // namespace

std::vector<FolderEntry> listFolder(const std::string& folder) {
    DirHandle dir = openListing(folder);
    std::vector<FolderEntry> entries;
    FolderEntry entry;
    while (nextEntry(dir.get(), folder, entry)) entries.push_back(entry);
    return entries;
}

void walkFolderTree(const std::string& root, const std::function<void(const FolderEntry&)>& visit,
                    const WalkOptions& options) {
    std::vector<FolderId> onPath;
    struct stat st {};
    // Recording the root lets a link back to the root count as a loop; when stat fails the root is
    // left out and openListing reports the failure.
    if (::stat(root.empty() ? "." : root.c_str(), &st) == 0) onPath.push_back({st.st_dev, st.st_ino});
    walkBelow(root, onPath, visit, options);
}

}  // namespace varnolt
