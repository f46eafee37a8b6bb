#pragma once
// Target files read and then rewritten in place, so that the file written is the file read.
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "system/descriptor.hpp"
#include "system/file_io.hpp"

namespace varnolt {

// A target file, found once: when it is opened, a link to a file is followed to the file it
// points to (each link on the way in turn), the folder that holds that file is held open from
// then on, and the file is known by what it was (device and inode, size, modification and
// change times). Opening refuses what readWholeFile refuses, with its messages.
class FileForRewrite {
public:
    explicit FileForRewrite(const std::string& path);

    // The size of the file when it was opened.
    size_t size() const noexcept { return static_cast<size_t>(opened_.st_size); }

    // The place of the file that was opened.
    const FilePlace& place() const noexcept { return place_; }

    // The whole content, as bytes. Fails like readWholeFile.
    std::string read() const;

    // Whether the file holds exactly `content` now, read again from the open file piece by
    // piece, so that a text can be compared with the file it came from without keeping a copy
    // of it. A file that cannot be read again is taken to hold something else.
    bool holds(std::string_view content) const;

    // Replaces the file with `content` by replaceEntry, in the folder held open, keeping
    // everything replaceEntry keeps; a link that led to the file stays a link. Just before the
    // rename an interruption that has been noted ends the write (Interrupted), and the name
    // must still refer to the file as it was opened: a file changed, replaced, removed or
    // swapped for a link since then is never overwritten, and the write fails with
    // "cannot write ", the path, ": it changed after it was read". Either way nothing is written.
    void replace(std::string_view content) const;

    // replace in two steps, so that the writing can be done ahead of time by another thread:
    // prepare writes `content` to a file that has no name yet in the folder held open (not
    // ready where the file system makes no such files: replace is then the way), and
    // putInPlace puts it in place with the checks and the failures of replace.
    // putInPlace is false, with nothing written, when the prepared file cannot be named (as
    // putPreparedEntry) or when the name no longer refers to the file as it was opened: the
    // caller then starts again from the file as it is now.
    PreparedEntry prepare(std::string_view content) const;
    bool putInPlace(PreparedEntry& prepared) const;

    // Whether the name still refers to the file as it was opened, which replace requires.
    bool stillAsOpened() const;

private:
    // Ends the write unless the name still refers to the file as it was opened.
    void checkBeforeRename() const;

    std::string path_;  // as given, for messages
    Descriptor folder_;
    Descriptor file_;
    struct stat opened_ {};
    FilePlace place_;
};

}  // namespace varnolt
