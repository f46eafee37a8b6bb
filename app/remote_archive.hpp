#pragma once
#include <ostream>
#include <string>

namespace varnolt {

struct RemoteFetch {
    std::string source;          // the cached archive's path, or the rules-dir text unchanged
    bool freshDownload = false;  // true when this run downloaded `source`
};

// Makes a remote archive (an http:// or https:// address) available in the download cache,
// printing "Downloading: " on `out` before a transfer. Any other text passes unchanged. An
// address without an archive ending is the failure "Unrecognized remote archive format.", a
// line of standard output.
RemoteFetch fetchRemoteArchive(const std::string& rulesDir, std::ostream& out);

// Removes an archive that this run downloaded (one that then failed to unpack), so that a
// later run downloads it again instead of taking the bad file for the archive. Any other
// source is left alone.
void forgetDownload(const RemoteFetch& fetched) noexcept;

}  // namespace varnolt
