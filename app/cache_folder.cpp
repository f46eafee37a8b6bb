#include "app/cache_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "system/file_io.hpp"
#include "system/paths.hpp"
#include "text/failure.hpp"

namespace varnolt {

std::string cacheDir() { return joinPath(temporaryFolder(), "varnolt-engine-cache"); }

void checkCacheFolder(const std::string& cache) {
    struct stat st {};
    if (::lstat(cache.c_str(), &st) != 0) return;
    const char* fault = nullptr;
    if (!S_ISDIR(st.st_mode)) {
        fault = "it is not a folder";
    } else if (st.st_uid != ::geteuid()) {
        fault = "another user owns it";
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        fault = "other users may write to it";
    }
    if (fault != nullptr) {
        throw Failure("refusing to use the cache folder " + cache + ": " + fault +
                      " (remove it, or set TMPDIR to a folder of your own)");
    }
}

void makeCacheFolder(const std::string& cache) {
    if (!pathExists(cache)) {
        const std::string parent = folderPart(cache);
        if (!pathExists(parent)) makeFolders(parent);
        if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
            throw Failure("cannot make folder " + cache + ": " + std::strerror(errno));
        }
    }
    checkCacheFolder(cache);
}

}  // namespace varnolt
