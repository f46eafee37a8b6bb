#include "app/cache_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "system/file_io.hpp"
#include "system/paths.hpp"
#include "text/failure.hpp"

namespace varnolt {
namespace {

constexpr const char* kCacheName = "varnolt-engine-cache";

struct PinnedFolder {
    std::string shared;  // the cache's shared path, by which it is looked up again
    std::unique_ptr<CacheFolder> folder;
};

// The pinned cache folders of the process, one per temporary folder asked for.
std::vector<PinnedFolder>& pinned() {
    static std::vector<PinnedFolder> folders;
    return folders;
}

Failure refusal(const std::string& path, const char* fault) {
    return Failure("refusing to use the cache folder " + path + ": " + fault +
                   " (remove it, or set TMPDIR to a folder of your own)");
}

// The fault of the open folder, or nothing when it is this user's alone.
const char* faultOf(const struct stat& st) {
    if (st.st_uid != ::geteuid()) return "another user owns it";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "other users may write to it";
    return nullptr;
}

// Opens the folder `name` of the open folder `parent` without following a link, making it
// when it is missing. Nothing when the entry there belongs to another user; a refusal when it
// is this user's but no folder of this user's alone.
std::optional<int> openOwnFolder(int parent, const std::string& name, const std::string& path) {
    for (int attempt = 0;; ++attempt) {
        const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == ENOENT && attempt == 0) {
                if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
                    throw Failure("cannot make folder " + path + ": " + std::strerror(errno));
                }
                continue;
            }
            struct stat st {};
            if ((error == ELOOP || error == ENOTDIR) && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (st.st_uid != ::geteuid()) return std::nullopt;
                throw refusal(path, "it is not a folder");
            }
            throw Failure("cannot open folder " + path + ": " + std::strerror(error));
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int error = errno;
            ::close(fd);
            throw Failure("cannot open folder " + path + ": " + std::strerror(error));
        }
        const char* fault = faultOf(st);
        if (fault == nullptr) return fd;
        ::close(fd);
        if (st.st_uid != ::geteuid()) return std::nullopt;
        throw refusal(path, fault);
    }
}

// Still the folder it was when it was pinned: not removed, still this user's alone.
bool stillSound(const CacheFolder& folder) {
    struct stat st {};
    return ::fstat(folder.descriptor(), &st) == 0 && st.st_nlink > 0 && faultOf(st) == nullptr;
}

std::unique_ptr<CacheFolder> openCacheFolder() {
    const std::string temporary = temporaryFolder();
    if (!pathExists(temporary)) makeFolders(temporary);
    // The temporary folder itself may be anyone's; what counts is the cache folder inside it,
    // opened relative to it and checked on the open folder.
    const int parent = ::open(temporary.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) throw Failure("cannot open folder " + temporary + ": " + std::strerror(errno));
    try {
        const std::string shared = joinPath(temporary, kCacheName);
        std::optional<int> fd = openOwnFolder(parent, kCacheName, shared);
        std::string path = shared;
        if (!fd) {
            const std::string own = std::string(kCacheName) + "-" + std::to_string(::geteuid());
            path = joinPath(temporary, own);
            fd = openOwnFolder(parent, own, path);
            if (!fd) throw refusal(path, "another user owns it");
        }
        ::close(parent);
        return std::make_unique<CacheFolder>(path, *fd);
    } catch (...) {
        ::close(parent);
        throw;
    }
}

}  // namespace

std::string cacheDir() { return joinPath(temporaryFolder(), kCacheName); }

CacheFolder::~CacheFolder() { ::close(fd_); }

std::string CacheFolder::reach(std::string_view name) const {
    std::string path = "/proc/self/fd/" + std::to_string(fd_);
    if (!name.empty()) (path += '/') += name;
    return path;
}

std::optional<std::string> CacheFolder::entryOf(const std::string& shown) const {
    if (shown == path_) return std::string();
    if (shown.size() > path_.size() && shown.starts_with(path_) && shown[path_.size()] == '/') {
        return shown.substr(path_.size() + 1);
    }
    return std::nullopt;
}

std::string CacheFolder::reachOf(const std::string& shown) const {
    const std::optional<std::string> entry = entryOf(shown);
    return entry ? reach(*entry) : shown;
}

bool CacheFolder::holds(const std::string& name) const {
    struct stat st {};
    return ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

const CacheFolder& pinCacheFolder() {
    const std::string shared = cacheDir();
    std::vector<PinnedFolder>& folders = pinned();
    for (auto it = folders.begin(); it != folders.end(); ++it) {
        if (it->shared != shared) continue;
        if (stillSound(*it->folder)) return *it->folder;
        folders.erase(it);  // removed or changed since: opened and checked again
        break;
    }
    folders.push_back({shared, openCacheFolder()});
    return *folders.back().folder;
}

std::string shownCachePaths(const std::string& text) {
    std::string shown = text;
    for (const PinnedFolder& pin : pinned()) {
        const std::string reached = pin.folder->reach();
        for (size_t at = shown.find(reached); at != std::string::npos; at = shown.find(reached, at)) {
            const size_t end = at + reached.size();
            if (end < shown.size() && shown[end] >= '0' && shown[end] <= '9') {
                at = end;  // another descriptor's number that begins with this one's
                continue;
            }
            shown.replace(at, reached.size(), pin.folder->path());
            at += pin.folder->path().size();
        }
    }
    return shown;
}

}  // namespace varnolt
