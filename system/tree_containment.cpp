#include "system/tree_containment.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "system/file_io.hpp"
#include "text/failure.hpp"

namespace varnolt {
namespace {

namespace fs = std::filesystem;

// True when the link `relative` below the open folder `root` leads to an entry inside it, or
// to nothing at all within it: the kernel resolves it, and every link on the way, without ever
// leaving the folder (an absolute link, or a ".." above the folder, leaves it).
bool staysInside(int root, const std::string& relative) {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // The kernel answers EAGAIN when a rename anywhere on the system raced with the lookup;
    // that says nothing about this tree, so the lookup is simply made again.
    long fd = -1;
    do {
        fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
    } while (fd < 0 && (errno == EAGAIN || errno == EINTR));
    if (fd >= 0) {
        ::close(static_cast<int>(fd));
        return true;
    }
    // A link that leads to nothing inside the folder, without leaving it on the way, reads
    // nothing anywhere.
    return errno == ENOENT || errno == ENOTDIR;
}

}  // namespace

std::optional<TreeFault> findTreeFault(const std::string& root, const std::string& rootName, HardLinks hardLinks) {
    const int rootFd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) throw Failure("cannot examine " + rootName + ": " + std::strerror(errno));
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } closing{rootFd};

    struct Names {
        std::string entry;  // one of them, for the fault
        nlink_t links = 0;
        nlink_t seen = 0;
    };
    std::map<FileId, Names> linked;
    std::error_code ec;
    const std::string prefix = root + "/";
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string entry = it->path().string().substr(prefix.size());
        struct stat st {};
        if (::fstatat(rootFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            throw Failure("cannot examine " + rootName + ": " + entry + ": " + std::strerror(errno));
        }
        if (S_ISLNK(st.st_mode)) {
            if (!staysInside(rootFd, entry)) return TreeFault{entry, "a link that leads outside " + rootName};
        } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
            return TreeFault{entry, "a device"};
        } else if (S_ISFIFO(st.st_mode)) {
            return TreeFault{entry, "a FIFO"};
        } else if (S_ISSOCK(st.st_mode)) {
            return TreeFault{entry, "a socket"};
        } else if (S_ISREG(st.st_mode) && st.st_nlink > 1 && hardLinks == HardLinks::Refused) {
            Names& names = linked[FileId{st.st_dev, st.st_ino}];
            if (names.seen++ == 0) names.entry = entry;
            names.links = st.st_nlink;
        }
    }
    if (ec) throw Failure("cannot examine " + rootName + ": " + ec.message());
    for (const auto& [id, names] : linked) {
        if (names.seen < names.links) return TreeFault{names.entry, "a file with another name outside " + rootName};
    }
    return std::nullopt;
}

std::uint64_t treeFileBytes(const std::string& root) noexcept {
    std::uint64_t total = 0;
    try {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            std::error_code gone;
            if (!it->is_symlink(gone) && it->is_regular_file(gone)) {
                const std::uintmax_t size = it->file_size(gone);
                if (!gone) total += size;
            }
        }
    } catch (...) {
        // What could be counted is the count.
    }
    return total;
}

}  // namespace varnolt
