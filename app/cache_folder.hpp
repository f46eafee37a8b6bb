#pragma once
#include <string>

namespace varnolt {

// The download cache: the temporary folder joined with "varnolt-engine-cache". Worked out
// only by runs that need it; nothing is made here.
std::string cacheDir();

// The temporary folder may be shared with other users, who could plant archives or unpack
// folders there whose rules a run would then apply to this user's files. So the cache is a
// folder of this user's own that no one else may write to:

// Fails when an entry stands at `cache` that is not such a folder (a link, a file, a folder
// of another owner or one that others may write to). Nothing there is no failure.
void checkCacheFolder(const std::string& cache);

// Makes the cache folder with its missing parents, writable by this user alone, unless it
// exists; then checks it.
void makeCacheFolder(const std::string& cache);

}  // namespace varnolt
