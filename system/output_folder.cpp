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

constexpr int kOpenFolder = O_PATH | O_DIRECTORY | O_CLOEXEC;

FileId identityOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    return {st.st_dev, st.st_ino};
}

}  // namespace

OutputFolder::OutputFolder(std::string path) : path_(std::move(path)) {}

const OutputFolder::Folder& OutputFolder::folderAt(const std::vector<std::string>& names,
                                                   const std::string& destPath) {
    auto cannotMake = [&](const std::string& reason) {
        return Failure("cannot make folder " + printableText(folderPart(destPath)) + ": " + reason);
    };
    if (!root_.descriptor.valid()) {
        std::error_code ec;
        std::filesystem::create_directories(path_, ec);
        if (ec) throw cannotMake(ec.message());
        root_.descriptor = Descriptor(::open(path_.c_str(), kOpenFolder));
        if (!root_.descriptor.valid()) throw cannotMake(std::strerror(errno));
        root_.identity = identityOf(root_.descriptor.get());
    }
    if (names.empty()) return root_;
    if (last_.descriptor.valid() && names == lastNames_) return last_;

    Descriptor current;
    std::string reached = path_;
    for (const std::string& name : names) {
        const int parent = current.valid() ? current.get() : root_.descriptor.get();
        reached = joinPath(reached, name);
        Descriptor next(::openat(parent, name.c_str(), kOpenFolder | O_NOFOLLOW));
        if (!next.valid() && errno == ENOENT) {
            if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) throw cannotMake(std::strerror(errno));
            next = Descriptor(::openat(parent, name.c_str(), kOpenFolder | O_NOFOLLOW));
        }
        if (!next.valid()) {
            const int error = errno;
            struct stat st {};
            if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                throw Failure("refusing to write " + printableText(destPath) + ": " + printableText(reached) +
                              " is a link inside the output folder " + printableText(path_));
            }
            throw cannotMake(std::strerror(error));
        }
        current = std::move(next);
    }
    last_.identity = identityOf(current.get());
    last_.descriptor = std::move(current);
    lastNames_ = names;
    return last_;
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
    if (names.empty()) {
        throw Failure("refusing to write " + printableText(destPath) + ": it is not a file below the output folder " +
                      printableText(path_));
    }
    const std::string name = names.back();
    names.pop_back();
    const Folder& folder = folderAt(names, destPath);

    Descriptor original;
    ReplacedFile replaced;
    struct stat st {};
    if (::fstatat(folder.descriptor.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        original = Descriptor(
            ::openat(folder.descriptor.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
        if (!original.valid() || ::fstat(original.get(), &replaced.status) != 0) {
            throw Failure("cannot write " + printableText(destPath) + ": " + std::strerror(errno));
        }
        replaced.descriptor = original.get();
    }
    replaceEntry(folder.descriptor.get(), name, content, original.valid() ? &replaced : nullptr, destPath,
                 throwIfInterrupted);
    return {folder.identity, name};
}

}  // namespace varnolt
