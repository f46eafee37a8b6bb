/*
 * Writes files below an output folder without following any link below it. The constructor only
 * stores the path. The first write makes the folder with its parents and opens it as root_, which
 * every later write reuses. write reduces the relative path to a list of names, folderAt opens
 * each folder from the one before it and makes those that are missing, and replaceEntry then puts
 * the content under the last name. An existing regular file there is passed to replaceEntry as the
 * file replaced. The place returned is the holding folder's device and inode together with the
 * file name.
 */
#include "system/output_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "system/interruption.hpp"
#include "system/paths.hpp"
#include "text/failure.hpp"
#include "text/printable_text.hpp"
#include "text/split.hpp"

namespace varnolt {
namespace {

// O_PATH opens a folder only as a base for the *at calls, and O_DIRECTORY makes anything that is
// not a folder fail.
constexpr int kOpenFolder = O_PATH | O_DIRECTORY | O_CLOEXEC;

}  // namespace

OutputFolder::OutputFolder(std::string path) : path_(std::move(path)) {}

int OutputFolder::folderAt(const std::vector<std::string>& names, const std::string& destPath, Descriptor& below) {
    auto cannotMake = [&](const std::string& reason) {
        return Failure("cannot make folder " + printableText(folderPart(destPath)) + ": " + reason);
    };
    // The links in path_ are resolved once, on the first write; later writes go through the open
    // descriptor.
    if (!root_.valid()) {
        std::error_code ec;
        std::filesystem::create_directories(path_, ec);
        if (ec) throw cannotMake(ec.message());
        root_ = Descriptor(::open(path_.c_str(), kOpenFolder));
        if (!root_.valid()) throw cannotMake(std::strerror(errno));
    }
    // reached is used only to name the offending folder in the link message.
    std::string reached = path_;
    for (const std::string& name : names) {
        // The first name is opened from root_, and each later name from the folder opened before
        // it, which below holds.
        const int parent = below.valid() ? below.get() : root_.get();
        reached = joinPath(reached, name);
        Descriptor next(::openat(parent, name.c_str(), kOpenFolder | O_NOFOLLOW));
        if (!next.valid() && errno == ENOENT) {
            // EEXIST is accepted so that a folder made elsewhere between the openat and the
            // mkdirat is simply opened.
            if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) throw cannotMake(std::strerror(errno));
            next = Descriptor(::openat(parent, name.c_str(), kOpenFolder | O_NOFOLLOW));
        }
        if (!next.valid()) {
            // errno is saved before fstatat can overwrite it; a link at the name gets its own
            // message, and anything else gets the reason from the open.
            const int error = errno;
            struct stat st {};
            if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                throw Failure("refusing to write " + printableText(destPath) + ": " + printableText(reached) +
                              " is a link inside the output folder " + printableText(path_));
            }
            throw cannotMake(std::strerror(error));
        }
        below = std::move(next);
    }
    // With no names, the file goes straight into the output folder itself.
    return below.valid() ? below.get() : root_.get();
}

FilePlace OutputFolder::write(const std::string& relative, std::string_view content) {
    const std::string destPath = joinPath(path_, relative);
    auto outside = [&] {
        return Failure("refusing to write " + printableText(destPath) + ": it lies outside the output folder " +
                       printableText(path_));
    };
    if (isAbsolutePath(relative)) throw outside();
    // The names of the folders below the output folder, then the file's own; "." stays where
    // it is and ".." steps back, as they would with no link on the way.
    std::vector<std::string> names;
    // Empty pieces are dropped, so "a//./b/../c.txt" gives the names a and c.txt, while "../x"
    // finds nothing to pop and is refused.
    for (const std::string_view piece : splitText(relative, "/", EmptyPieces::Drop)) {
        if (piece == ".") continue;
        if (piece != "..") {
            names.emplace_back(piece);
        } else if (!names.empty()) {
            names.pop_back();
        } else {
            throw outside();
        }
    }
    // A path such as "." or "a/.." leaves no name for the file.
    if (names.empty()) {
        throw Failure("refusing to write " + printableText(destPath) + ": it is not a file below the output folder " +
                      printableText(path_));
    }
    const std::string name = names.back();
    names.pop_back();
    Descriptor below;
    const int folder = folderAt(names, destPath, below);

    Descriptor original;
    ReplacedFile replaced;
    struct stat st {};
    // Only a regular file, looked at without following a link, is opened as the file replaced; its
    // status is recorded for replaceEntry.
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        original =
            Descriptor(::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
        if (!original.valid() || ::fstat(original.get(), &replaced.status) != 0) {
            throw Failure("cannot write " + printableText(destPath) + ": " + std::strerror(errno));
        }
        replaced.descriptor = original.get();
    }
    // original must stay open until replaceEntry returns, because replaced holds only its
    // descriptor number.
    replaceEntry(folder, name, content, original.valid() ? &replaced : nullptr, destPath, throwIfInterrupted);
    struct stat folderStatus {};
    // The folder's identity is read after the write, for the FilePlace returned.
    if (::fstat(folder, &folderStatus) != 0) {
        throw Failure("cannot write " + printableText(destPath) + ": " + std::strerror(errno));
    }
    return {{folderStatus.st_dev, folderStatus.st_ino}, name};
}

}  // namespace varnolt
