#include "system/file_rewrite.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstring>

#include "system/interruption.hpp"
#include "system/paths.hpp"
#include "text/failure.hpp"
#include "text/printable_text.hpp"

namespace varnolt {
namespace {

// As many links as the platform follows on one path.
constexpr int kMostLinks = 40;

constexpr int kOpenFolder = O_PATH | O_DIRECTORY | O_CLOEXEC;
// Not blocking, so that opening a pipe no program writes to does not wait for one, and never
// taking a terminal as the controlling one; a link is not followed by the open itself.
constexpr int kOpenFile = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;

bool sameFileAsOpened(const struct stat& now, const struct stat& opened) {
    return now.st_dev == opened.st_dev && now.st_ino == opened.st_ino && now.st_size == opened.st_size &&
           now.st_mtim.tv_sec == opened.st_mtim.tv_sec && now.st_mtim.tv_nsec == opened.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == opened.st_ctim.tv_sec && now.st_ctim.tv_nsec == opened.st_ctim.tv_nsec;
}

// The text of the link `name` in the folder open as `folder`; errno is set when it cannot be read.
bool readLink(int folder, const std::string& name, std::string& target) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlinkat(folder, name.c_str(), buffer, sizeof buffer);
    if (n < 0) return false;
    if (static_cast<size_t>(n) == sizeof buffer) {
        errno = ENAMETOOLONG;
        return false;
    }
    target.assign(buffer, static_cast<size_t>(n));
    return true;
}

}  // namespace

FileForRewrite::FileForRewrite(const std::string& path) : path_(path) {
    auto refuse = [&](int error) {
        return Failure("cannot read " + printableText(path) + ": " +
                       (error == 0 ? std::string("not a regular file") : std::strerror(error)));
    };
    // A path that ends in "/" names a folder or nothing: the platform's open says which.
    if (path.empty() || path.back() == '/') {
        const Descriptor any(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        throw refuse(any.valid() ? EISDIR : errno);
    }
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    folder_ = Descriptor(::open(folderPart(path).c_str(), kOpenFolder));
    if (!folder_.valid()) throw refuse(errno);
    for (int links = 0;; ++links) {
        file_ = Descriptor(::openat(folder_.get(), name.c_str(), kOpenFile));
        if (file_.valid()) break;
        if (errno != ELOOP || links == kMostLinks) throw refuse(errno);
        // A link: its text is taken from the folder that holds it, as the platform takes it.
        std::string target;
        if (!readLink(folder_.get(), name, target)) throw refuse(errno);
        if (target.empty()) throw refuse(ENOENT);
        const size_t cut = target.rfind('/');
        if (cut != std::string::npos) {
            Descriptor next(::openat(folder_.get(), target.substr(0, cut + 1).c_str(), kOpenFolder));
            if (!next.valid()) throw refuse(errno);
            folder_ = std::move(next);
            name = target.substr(cut + 1);
            if (name.empty()) throw refuse(EISDIR);  // the link names the folder just opened
        } else {
            name = target;
        }
    }
    if (::fstat(file_.get(), &opened_) != 0) throw refuse(errno);
    if (S_ISDIR(opened_.st_mode)) throw refuse(EISDIR);
    if (!S_ISREG(opened_.st_mode)) throw refuse(0);
    struct stat folderStatus {};
    if (::fstat(folder_.get(), &folderStatus) != 0) throw refuse(errno);
    place_ = {{folderStatus.st_dev, folderStatus.st_ino}, name};
}

std::string FileForRewrite::read() const {
    std::string content;
    if (opened_.st_size > 0) content.reserve(static_cast<size_t>(opened_.st_size));
    if (const int error = readAll(file_.get(), content); error != 0) {
        throw Failure("cannot read " + printableText(path_) + ": " + std::strerror(error));
    }
    return content;
}

bool FileForRewrite::holds(std::string_view content) const {
    constexpr size_t kPiece = size_t{1} << 20;
    std::string piece(std::min(kPiece, content.size() + 1), '\0');
    size_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(file_.get(), piece.data(), piece.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return offset == content.size();
        const size_t got = static_cast<size_t>(n);
        if (got > content.size() - offset || std::memcmp(piece.data(), content.data() + offset, got) != 0) {
            return false;
        }
        offset += got;
    }
}

void FileForRewrite::replace(std::string_view content) const {
    const ReplacedFile replaced{file_.get(), opened_};
    replaceEntry(folder_.get(), place_.name, content, &replaced, path_, [this] { checkBeforeRename(); });
}

PreparedEntry FileForRewrite::prepare(std::string_view content) const {
    const ReplacedFile replaced{file_.get(), opened_};
    return prepareEntry(folder_.get(), place_.name, content, &replaced, path_);
}

bool FileForRewrite::putInPlace(PreparedEntry& prepared) const {
    struct Changed {};
    try {
        return putPreparedEntry(folder_.get(), place_.name, prepared, path_, [this] {
            throwIfInterrupted();
            if (!stillAsOpened()) throw Changed{};
        });
    } catch (const Changed&) {
        return false;
    }
}

bool FileForRewrite::stillAsOpened() const {
    struct stat now {};
    return ::fstatat(folder_.get(), place_.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFileAsOpened(now, opened_);
}

void FileForRewrite::checkBeforeRename() const {
    throwIfInterrupted();
    if (!stillAsOpened()) throw Failure("cannot write " + printableText(path_) + ": it changed after it was read");
}

}  // namespace varnolt
