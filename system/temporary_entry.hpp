#pragma once
// Entries that are filled under a temporary name and put in place only when complete, so
// that no one ever finds a destination half made.
#include <fcntl.h>

#include <functional>
#include <string>

#include "system/descriptor.hpp"

namespace varnolt {

// A file or folder made under a fresh unique name beside the entry it is to become: `stem`
// followed by six characters that no other entry there has. keep() renames it to its
// destination; on every other way out (a failure, an early return, the end of its scope) it is
// discarded: a file is removed, a folder with everything in it, and links inside are removed
// as links, never followed. The process knows every temporary entry that is still live, so
// that a run cut short can remove them all (discardLiveTemporaryEntries).
class TemporaryEntry {
public:
    enum class Kind {
        File,    // mode 0600, open for reading and writing until closed or kept
        Folder,  // the mode a new folder gets: 0777 less the umask
    };

    // Makes the entry. When it cannot be made, error() says why, path() is the name last
    // tried, and nothing is left behind.
    TemporaryEntry(Kind kind, const std::string& stem);
    // Makes a file, as Kind::File, in the folder open as `folder`: path() is then its name in
    // that folder, and keep() takes its destination from there too. The entry holds a
    // descriptor of the folder of its own, so it is kept or discarded in that folder whatever
    // becomes of the folder's path meanwhile.
    TemporaryEntry(int folder, const std::string& stem);
    // Gives the file without a name open as `unnamed` (made with O_TMPFILE in the folder open
    // as `folder`) a fresh name there, as the constructor above makes one; the entry then owns
    // the descriptor.
    TemporaryEntry(int folder, const std::string& stem, Descriptor unnamed);
    ~TemporaryEntry();
    TemporaryEntry(const TemporaryEntry&) = delete;
    TemporaryEntry& operator=(const TemporaryEntry&) = delete;

    // The errno of a failed making; 0 when the entry was made.
    int error() const noexcept { return error_; }
    const std::string& path() const noexcept { return path_; }
    // The open descriptor of a file until it is closed or kept; -1 for a folder.
    int descriptor() const noexcept { return fd_; }

    // Closes the file's descriptor. 0, or the errno of the failed close; either way the
    // descriptor is gone and the entry is still temporary.
    int closeFile() noexcept;

    // Closes a file that is still open, then renames the entry to `destination`, replacing
    // what rename replaces there (a link is replaced, never followed). 0 when the entry is in
    // place: it is no longer temporary. Otherwise the errno of the failed close or rename, and
    // the entry stays temporary.
    int keep(const std::string& destination) noexcept;

private:
    friend void discardLiveTemporaryEntries() noexcept;

    // Makes a file under a fresh name in the folder open as `folder`, held by a descriptor of
    // its own: `make` makes the entry of the name it is given, or is false with errno set.
    void makeFileIn(int folder, const std::string& stem, const std::function<bool(const char*)>& make);
    // Puts the entry, just made, on the list of live entries.
    void enterRegistry() noexcept;
    // Both with the registry's lock held: discardLocked removes the entry unless it is kept;
    // leaveRegistry takes it off the list of live entries.
    void discardLocked() noexcept;
    void leaveRegistry() noexcept;

    Kind kind_;
    std::string path_;
    int folder_ = AT_FDCWD;  // what path_ is taken from: the working folder or an open folder
    int fd_ = -1;
    int error_ = 0;
    bool live_ = false;  // made, neither kept nor discarded
    // Neighbours in the registry of live entries.
    TemporaryEntry* previous_ = nullptr;
    TemporaryEntry* next_ = nullptr;
};

// Discards every temporary entry of the process that is still live; none of them is kept or
// discarded again afterwards.
void discardLiveTemporaryEntries() noexcept;

}  // namespace varnolt
