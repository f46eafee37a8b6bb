#include "system/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "system/paths.hpp"
#include "system/temporary_entry.hpp"
#include "text/failure.hpp"
#include "text/printable_text.hpp"

namespace varnolt {
namespace {

Failure failure(const std::string& what, const std::string& path, int error) {
    return Failure(what + " " + printableText(path) + ": " + std::strerror(error));
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The file a path finally names: links to files are followed, so the link itself survives.
std::string resolveLinks(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    // A dangling link: write where it points, relative to the link's own folder.
    char target[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) return path;
    std::string text(target, static_cast<size_t>(n));
    return isAbsolutePath(text) ? text : joinPath(folderPart(path), text);
}

std::string readRegularFile(const std::string& path, FileId* identity, ReadFailureWording wording) {
    auto refuse = [&](const std::string& reason) {
        return Failure((wording == ReadFailureWording::CannotRead ? "cannot read " : "") + printableText(path) + ": " +
                       reason);
    };
    // Not blocking, so that opening a pipe no program writes to does not wait for one, and
    // never taking a terminal as the controlling one. What the open descriptor is decides.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) throw refuse(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw refuse(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw refuse(std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode)) throw refuse("not a regular file");
    if (identity != nullptr) *identity = {st.st_dev, st.st_ino};
    std::string content;
    if (st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw refuse(std::strerror(errno));
        }
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    return content;
}

}  // namespace

std::string readWholeFile(const std::string& path, FileId* identity) {
    return readRegularFile(path, identity, ReadFailureWording::CannotRead);
}

std::string readWholeFile(const std::string& path, ReadFailureWording wording) {
    return readRegularFile(path, nullptr, wording);
}

FileId writeFileReplacing(const std::string& path, std::string_view content) {
    const std::string destination = resolveLinks(path);
    // Renaming would replace a file that may not be written (read-only, no rights, a running
    // program): such a file is refused as a write to it would be.
    if (::faccessat(AT_FDCWD, destination.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
        throw failure("cannot write", path, errno);
    }
    // Each failure below is worded before the temporary file is discarded, so its errno is
    // the one of the failed step.
    TemporaryEntry temporary(TemporaryEntry::Kind::File, joinPath(folderPart(destination), ".varnolt-write-"));
    if (temporary.error() != 0) throw failure("cannot write", path, temporary.error());
    const int fd = temporary.descriptor();

    struct stat original {};
    if (::stat(destination.c_str(), &original) == 0) {
        // The owner first: changing it clears the set-user-ID and set-group-ID bits.
        if (original.st_uid != ::geteuid() || original.st_gid != ::getegid()) {
            (void)!::fchown(fd, original.st_uid, original.st_gid);  // best effort, as for any new file
        }
        if (::fchmod(fd, original.st_mode & 07777) != 0) throw failure("cannot write", path, errno);
    } else if (::fchmod(fd, newEntryMode(0666)) != 0) {
        throw failure("cannot write", path, errno);
    }

    if (const int error = writeAll(fd, content); error != 0) throw failure("cannot write", path, error);
    if (::fsync(fd) != 0) throw failure("cannot write", path, errno);
    struct stat written {};
    if (::fstat(fd, &written) != 0) throw failure("cannot write", path, errno);
    if (const int error = temporary.keep(destination); error != 0) throw failure("cannot write", path, error);
    return {written.st_dev, written.st_ino};
}

mode_t newEntryMode(mode_t mode) noexcept {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mode & ~mask;
}

int writeAll(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

void makeFolders(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) throw Failure("cannot make folder " + printableText(path) + ": " + ec.message());
}

}  // namespace varnolt
