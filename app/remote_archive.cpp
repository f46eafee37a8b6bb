#include "app/remote_archive.hpp"

#include <unistd.h>

#include <string_view>

#include "app/cache_folder.hpp"
#include "system/http_download.hpp"
#include "system/interruption.hpp"
#include "system/md5.hpp"
#include "system/paths.hpp"
#include "text/credentials.hpp"
#include "text/failure.hpp"

namespace varnolt {
namespace {

bool isRemoteAddress(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

// The ending of the cached file, judged by the very end of the whole address text (query and
// fragment included, letter case exact); empty when the address names no known archive kind.
std::string_view cachedEnding(std::string_view address) {
    if (address.ends_with(".zip")) return ".zip";
    if (address.ends_with(".tar.gz") || address.ends_with(".tgz")) return ".tar.gz";
    return {};
}

}  // namespace

RemoteFetch fetchRemoteArchive(const std::string& rulesDir, std::ostream& out) {
    if (!isRemoteAddress(rulesDir)) return RemoteFetch{.source = rulesDir, .freshDownload = false};

    const std::string_view ending = cachedEnding(rulesDir);
    if (ending.empty()) throw Failure("Unrecognized remote archive format.", Failure::Stream::Output);
    const std::string name = md5Hex(rulesDir) + std::string(ending);

    const CacheFolder& cache = pinCacheFolder();
    const std::string cachedArchive = joinPath(cache.path(), name);
    // The cache is never refreshed: whatever stands under the cached name is the archive.
    if (cache.holds(name)) return RemoteFetch{.source = cachedArchive, .freshDownload = false};

    // Shown before the transfer, which may take a while.
    out << "Downloading: " << maskCredentials(rulesDir) << '\n' << std::flush;
    try {
        downloadFile(rulesDir, cache.reach(name));
    } catch (const Interrupted&) {
        throw;
    } catch (const Failure& failure) {
        throw Failure(shownCachePaths(failure.what()), failure.stream());
    }
    return RemoteFetch{.source = cachedArchive, .freshDownload = true};
}

void forgetDownload(const RemoteFetch& fetched) noexcept {
    if (!fetched.freshDownload) return;
    try {
        ::unlink(pinCacheFolder().reachOf(fetched.source).c_str());
    } catch (...) {
        // What cannot be removed stays; the run is failing already.
    }
}

}  // namespace varnolt
