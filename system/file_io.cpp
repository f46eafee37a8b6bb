#include "system/file_io.hpp"

#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <type_traits>

#include "system/descriptor.hpp"
#include "system/temporary_entry.hpp"
#include "text/failure.hpp"
#include "text/printable_text.hpp"

namespace varnolt {
namespace {

Failure failure(const std::string& what, const std::string& path, int error) {
    return Failure(what + " " + printableText(path) + ": " + std::strerror(error));
}

std::string readRegularFile(const std::string& path, ReadFailureWording wording) {
    auto refuse = [&](const std::string& reason) {
        return Failure((wording == ReadFailureWording::CannotRead ? "cannot read " : "") + printableText(path) + ": " +
                       reason);
    };
    // Not blocking, so that opening a pipe no program writes to does not wait for one, and
    // never taking a terminal as the controlling one. What the open descriptor is decides.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) throw refuse(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw refuse(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw refuse(std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode)) throw refuse("not a regular file");
    std::string content;
    if (st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
    if (const int error = readAll(fd.get(), content); error != 0) throw refuse(std::strerror(error));
    return content;
}

// Takes the reason of the first failure that libattr or libacl reports, in place of the
// message they would have printed.
struct CopyFailure {
    error_context context{&CopyFailure::note, nullptr, nullptr};
    int error = 0;

    static void note(error_context* context, const char*, ...) {
        CopyFailure* self = reinterpret_cast<CopyFailure*>(context);  // the context is the first member
        if (self->error == 0) self->error = errno != 0 ? errno : EIO;
    }
};

// Gives the new file the owner, the permission bits, the extended attributes and the access
// control list of the file it replaces, as cp --preserve=all does: libattr copies every
// attribute but those that hold permissions, which libacl copies, so that no permission of the
// file ever widens. Returns 0 or the errno of the step that failed.
int takeAfter(int fd, const ReplacedFile& replaced) {
    const struct stat& original = replaced.status;
    // The owner first: changing it clears the set-user-ID and set-group-ID bits.
    if (original.st_uid != ::geteuid() || original.st_gid != ::getegid()) {
        (void)!::fchown(fd, original.st_uid, original.st_gid);  // best effort, as for any new file
    }
    if (::fchmod(fd, original.st_mode & 07777) != 0) return errno;
    // A file with no extended attribute has no access control list either: its mode, given
    // above, is all there is to copy.
    char name[1];
    const ssize_t names = ::flistxattr(replaced.descriptor, name, 0);
    if (names == 0) return 0;
    CopyFailure failed;
    static_assert(std::is_standard_layout_v<CopyFailure>);
    if (::attr_copy_fd("", replaced.descriptor, "", fd, attr_copy_check_permissions, &failed.context) != 0 ||
        ::perm_copy_fd("", replaced.descriptor, "", fd, &failed.context) != 0) {
        return failed.error != 0 ? failed.error : EIO;
    }
    return 0;
}

}  // namespace

std::string readWholeFile(const std::string& path) { return readRegularFile(path, ReadFailureWording::CannotRead); }

std::string readWholeFile(const std::string& path, ReadFailureWording wording) {
    return readRegularFile(path, wording);
}

int readAll(int fd, std::string& out) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        out.append(buffer, static_cast<size_t>(n));
    }
}

namespace {

// Renaming would replace a file that may not be written (read-only, no rights, a running
// program): such a file is refused as a write to it would be. An entry that is no longer that
// file is the caller's to find before the rename, so a link is not followed here.
void refuseUnwritable(int folder, const std::string& name, const ReplacedFile* replaced,
                      const std::string& shownPath) {
    if (replaced != nullptr && ::faccessat(folder, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
        errno != ENOENT) {
        throw failure("cannot write", shownPath, errno);
    }
}

// Fills the new file open as `fd`: the text, then the owner and the mode (a write by a process
// that may not keep them would clear the set-user-ID and set-group-ID bits again), then fsync.
void fillNewFile(int fd, std::string_view content, const ReplacedFile* replaced, const std::string& shownPath) {
    if (const int error = writeAll(fd, content); error != 0) throw failure("cannot write", shownPath, error);
    const int error = replaced != nullptr ? takeAfter(fd, *replaced)
                                          : (::fchmod(fd, newEntryMode(0666)) == 0 ? 0 : errno);
    if (error != 0) throw failure("cannot write", shownPath, error);
    if (::fsync(fd) != 0) throw failure("cannot write", shownPath, errno);
}

// The process's umask, read without changing it, so that no file made meanwhile by another
// thread gets another mode; -1 where the system does not tell.
int currentUmask() {
    const Descriptor status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (!status.valid()) return -1;
    std::string text;
    if (readAll(status.get(), text) != 0) return -1;
    const size_t at = text.find("\nUmask:");
    if (at == std::string::npos) return -1;
    return static_cast<int>(std::strtol(text.c_str() + at + 8, nullptr, 8));
}

}  // namespace

void replaceEntry(int folder, const std::string& name, std::string_view content, const ReplacedFile* replaced,
                  const std::string& shownPath, const std::function<void()>& beforeRename) {
    refuseUnwritable(folder, name, replaced, shownPath);
    // Each failure below is worded before the temporary file is discarded, so its errno is
    // the one of the failed step.
    TemporaryEntry temporary(folder, ".varnolt-write-");
    if (temporary.error() != 0) throw failure("cannot write", shownPath, temporary.error());
    fillNewFile(temporary.descriptor(), content, replaced, shownPath);
    if (beforeRename) beforeRename();
    if (const int error = temporary.keep(name); error != 0) throw failure("cannot write", shownPath, error);
}

PreparedEntry prepareEntry(int folder, const std::string& name, std::string_view content,
                           const ReplacedFile* replaced, const std::string& shownPath) {
    refuseUnwritable(folder, name, replaced, shownPath);
    PreparedEntry prepared;
    prepared.file_ = Descriptor(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!prepared.file_.valid()) {
        // Not every file system makes files without a name; the caller writes such a file then.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return prepared;
        throw failure("cannot write", shownPath, errno);
    }
    fillNewFile(prepared.file_.get(), content, replaced, shownPath);
    return prepared;
}

bool putPreparedEntry(int folder, const std::string& name, PreparedEntry& prepared, const std::string& shownPath,
                      const std::function<void()>& beforeRename) {
    Descriptor file = std::move(prepared.file_);
    if (beforeRename) beforeRename();
    TemporaryEntry temporary(folder, ".varnolt-write-", std::move(file));
    if (temporary.error() != 0) return false;
    if (const int error = temporary.keep(name); error != 0) throw failure("cannot write", shownPath, error);
    return true;
}

mode_t newEntryMode(mode_t mode) noexcept {
    // The program never changes its umask, so it is read once, on the first call, and not again
    // for each file written.
    static const mode_t mask = [] {
        int read = -1;
        try {
            read = currentUmask();
        } catch (...) {
        }
        if (read >= 0) return static_cast<mode_t>(read);
        const mode_t asked = ::umask(0);
        ::umask(asked);
        return asked;
    }();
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
