#pragma once
// The output folder of a run and the files written below it.
#include <string>
#include <string_view>
#include <vector>

#include "system/descriptor.hpp"
#include "system/file_io.hpp"

namespace varnolt {

class OutputFolder {
public:
    // Nothing is made or opened until the first write.
    explicit OutputFolder(std::string path);

    // Writes `content` to the file at `relative` below the folder, a relative path that never
    // climbs above its start, by replaceEntry; the folder's path joined with `relative` names
    // the file in messages. The folder's own path may hold links; it is made with its missing
    // parents on the first write and held open from then on. Below it nothing is reached
    // through a link: the folders on the way are entered one by one and made when missing, and
    // one that is a link is refused ("refusing to write <file>: <folder> is a link inside the
    // output folder <folder>"). A regular file at the destination is taken after; any other
    // entry there, a link included, is replaced by the new file. An interruption that has been
    // noted ends the write just before the rename (Interrupted). Returns the place written.
    FilePlace write(const std::string& relative, std::string_view content);

private:
    // The folder below the output folder that the names lead to, open: the output folder's own
    // descriptor, or that of a folder below it, which `below` then holds.
    int folderAt(const std::vector<std::string>& names, const std::string& destPath, Descriptor& below);

    std::string path_;
    Descriptor root_;
};

}  // namespace varnolt
