#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace varnolt {

// The download cache: the temporary folder joined with "varnolt-engine-cache". Worked out
// only by runs that need it; nothing is made here.
std::string cacheDir();

// The temporary folder may be shared with other users, who could plant archives or unpack
// folders there whose rules a run would then apply to this user's files, or swap the folders
// above the cache between a check and its use. So the cache is a folder of this user's own
// that no one else may write to, opened once and then reached only through the open folder.
class CacheFolder {
public:
    CacheFolder(std::string shown, int fd) : path_(std::move(shown)), fd_(fd) {}
    CacheFolder(const CacheFolder&) = delete;
    CacheFolder& operator=(const CacheFolder&) = delete;
    ~CacheFolder();

    // The folder's path as it is shown.
    const std::string& path() const { return path_; }
    // The open folder.
    int descriptor() const { return fd_; }
    // An entry of the folder, or the folder itself, reached through the open folder
    // ("/proc/self/fd/<descriptor>/<name>"): no change of the folders above it can redirect
    // a step that uses this path.
    std::string reach(std::string_view name = {}) const;
    // The path below this folder of `shown` when it lies in this folder; empty for the folder itself.
    std::optional<std::string> entryOf(const std::string& shown) const;
    // `shown` reached through the open folder when it lies in this folder, else unchanged.
    std::string reachOf(const std::string& shown) const;
    // True when an entry of any kind stands at `name` in the folder.
    bool holds(const std::string& name) const;

private:
    std::string path_;
    int fd_;
};

// Opens the cache folder, making it (with the temporary folder, when that is missing too)
// writable by this user alone when it is missing, and checks the open folder: a link, a file,
// or a folder others may write to is refused. When the shared name belongs to another user,
// "varnolt-engine-cache-<user id>" beside it serves instead, made and checked with the same
// care. The folder stays open for the rest of the process: later calls for the same cache
// give the same folder, as long as it is still sound.
const CacheFolder& pinCacheFolder();

// The text with the reached paths of every pinned cache folder shown as the folder's path.
std::string shownCachePaths(const std::string& text);

}  // namespace varnolt
