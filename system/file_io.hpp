#pragma once
// Whole-file reading and writing.
#include <sys/types.h>

#include <string>
#include <string_view>

namespace varnolt {

// The identity of a file: its device and inode.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator<(const FileId& o) const { return device != o.device ? device < o.device : inode < o.inode; }
};

// Replaces the file at `path` with `content` without ever leaving it shortened: the text goes
// to a temporary file in the same folder, which is then renamed over the destination. An
// existing file keeps its permission bits, and one that may not be written is refused; a
// link to a file is rewritten at the file it points to and stays a link. A failed write
// leaves the destination as it was and no temporary file. Returns the identity of the file
// now at the destination.
FileId writeFileReplacing(const std::string& path, std::string_view content);

// Reads a regular file whole, as bytes, and gives its identity when asked. Anything else is
// refused without waiting for it: a pipe no program writes to, a device, a folder. Fails with
// "cannot read ", the path, ": " and the reason.
std::string readWholeFile(const std::string& path, FileId* identity = nullptr);

// How a failed read words its message.
enum class ReadFailureWording {
    CannotRead,     // "cannot read <path>: <reason>"
    PathAndReason,  // "<path>: <reason>", for a caller that puts words of its own before it
};

// readWholeFile with its failures worded as asked.
std::string readWholeFile(const std::string& path, ReadFailureWording wording);

// The permission bits that a new entry made asking for `mode` gets: those the umask leaves.
mode_t newEntryMode(mode_t mode) noexcept;

// Writes all of `bytes` to the open descriptor `fd`, writing on after an interruption or a
// write that took only part of them. Returns 0 when everything is written, else the errno of
// the write that failed.
int writeAll(int fd, std::string_view bytes) noexcept;

// Makes a folder with its missing parents; an existing folder is no failure, any other
// entry in the way is.
void makeFolders(const std::string& path);

}  // namespace varnolt
