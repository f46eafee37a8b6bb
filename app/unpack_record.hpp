#pragma once
// What an unpack folder was unpacked from, recorded beside it in the cache folder (never inside
// it, where the rules root choice would meet it), so that an unpack folder serves only the
// archive it came from: the same archive text may name another file from another working
// folder, and a file may change.
#include <optional>
#include <string>

#include "app/cache_folder.hpp"

namespace varnolt {

// The archive at `archive` as a record tells it: its absolute path, device, inode, size and
// modification time. Nothing when no regular file is there (it is missing, or a folder).
std::optional<std::string> archiveIdentity(const std::string& archive);

// True when the record beside the unpack folder `name` of the cache names the archive of
// `identity` and the very folder that stands at `name` now.
bool recordMatches(const CacheFolder& cache, const std::string& name, const std::string& identity);

// Records that the folder now at `name` was unpacked from the archive of `identity`, replacing
// any earlier record whole.
void writeRecord(const CacheFolder& cache, const std::string& name, const std::string& identity);

}  // namespace varnolt
