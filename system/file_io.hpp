#pragma once
// Whole-file reading and writing.
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "system/descriptor.hpp"

namespace varnolt {

// The identity of a file: its device and inode.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator<(const FileId& o) const { return device != o.device ? device < o.device : inode < o.inode; }
    bool operator==(const FileId& o) const { return device == o.device && inode == o.inode; }
};

// Where a file is listed: the identity of the folder that holds it and its name there. Every
// path that reaches one folder entry, through links or not, gives the same place.
struct FilePlace {
    FileId folder;
    std::string name;
    bool operator<(const FilePlace& o) const {
        if (!(folder == o.folder)) return folder < o.folder;
        return name < o.name;
    }
};

// Reads a regular file whole, as bytes. Anything else is refused without waiting for it: a
// pipe no program writes to, a device, a folder. Fails with "cannot read ", the path, ": " and
// the reason.
std::string readWholeFile(const std::string& path);

// How a failed read words its message.
enum class ReadFailureWording {
    CannotRead,     // "cannot read <path>: <reason>"
    PathAndReason,  // "<path>: <reason>", for a caller that puts words of its own before it
};

// readWholeFile with its failures worded as asked.
std::string readWholeFile(const std::string& path, ReadFailureWording wording);

// Reads everything that is left to read from the open descriptor `fd` and appends it to `out`.
// Returns 0, or the errno of the read that failed.
int readAll(int fd, std::string& out);

// The file that a new one takes the place of: the new file gets its owner (when that can be
// given), its permission bits, its extended attributes and its access control list.
struct ReplacedFile {
    int descriptor = -1;  // open for reading
    struct stat status {};
};

// Puts `content` in place as the entry `name` of the folder open as `folder`, without ever
// leaving it shortened: the text goes to a temporary file in that folder, which is then renamed
// to `name`, replacing whatever entry has that name (a link is replaced, never followed). The
// new file takes after `replaced` when given, and a replaced file that may not be written is
// refused as a write to it would be; else the new file gets the mode a new file gets.
// `beforeRename` is called last of all before the rename; when it throws, nothing is renamed.
// A failed write leaves the entry as it was and no temporary file; it fails with
// "cannot write ", `shownPath`, ": " and the reason.
void replaceEntry(int folder, const std::string& name, std::string_view content, const ReplacedFile* replaced,
                  const std::string& shownPath, const std::function<void()>& beforeRename);

// A file's new content written in full, fsync'ed and given the replaced file's owner, mode,
// extended attributes and access control list, in a file that has no name yet in the folder
// where it is to be put in place (O_TMPFILE): it can be made ahead of time by any thread, no
// listing of the folder ever shows it, and it vanishes with its descriptor when it is not put
// in place. Where the file system makes no such files, nothing is made and ready() is false.
class PreparedEntry {
public:
    PreparedEntry() = default;
    bool ready() const noexcept { return file_.valid(); }

private:
    friend PreparedEntry prepareEntry(int, const std::string&, std::string_view, const ReplacedFile*,
                                      const std::string&);
    friend bool putPreparedEntry(int, const std::string&, PreparedEntry&, const std::string&,
                                 const std::function<void()>&);
    Descriptor file_;
};

// Writes `content` as replaceEntry would for the entry `name` of the folder open as `folder`,
// into a PreparedEntry made in that folder; a replaced file that may not be written is refused
// here. Fails as replaceEntry.
PreparedEntry prepareEntry(int folder, const std::string& name, std::string_view content,
                           const ReplacedFile* replaced, const std::string& shownPath);

// Puts a ready PreparedEntry in place as the entry `name` of `folder`, as replaceEntry puts its
// temporary file: `beforeRename` is called first, and when it throws nothing is renamed; the
// file is then given a temporary name there and renamed to `name`. A failure leaves the entry
// as it was and no temporary file. False, with nothing changed, when the file cannot be given
// a name (as where /proc is not there to name it by): the caller writes the content then. The
// prepared entry is used up either way.
bool putPreparedEntry(int folder, const std::string& name, PreparedEntry& prepared, const std::string& shownPath,
                      const std::function<void()>& beforeRename);

// The permission bits that a new entry made asking for `mode` gets: those the umask leaves (the
// umask as it was at the first call; the program never changes it).
mode_t newEntryMode(mode_t mode) noexcept;

// Writes all of `bytes` to the open descriptor `fd`, writing on after an interruption or a
// write that took only part of them. Returns 0 when everything is written, else the errno of
// the write that failed.
int writeAll(int fd, std::string_view bytes) noexcept;

// Makes a folder with its missing parents; an existing folder is no failure, any other
// entry in the way is.
void makeFolders(const std::string& path);

}  // namespace varnolt
