#pragma once
#include <optional>
#include <string>

namespace varnolt {

struct RemoteFetch {
    std::string source;          // the cached archive's path, or the rules-dir text unchanged
    bool freshDownload = false;  // true when this run downloaded `source`
};

// Makes a remote archive (an http:// or https:// address) available in the download cache.
// Any other text passes unchanged. Empty after "Unrecognized remote archive format.".
std::optional<RemoteFetch> fetchRemoteArchive(const std::string& rulesDir);

}  // namespace varnolt
