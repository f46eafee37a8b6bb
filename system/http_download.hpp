#pragma once
// Downloads over HTTP and HTTPS with libcurl's easy interface.
#include <cstdint>
#include <string>

namespace varnolt {

// What a download may take before it is a failed one.
struct DownloadLimits {
    // The most bytes the body may have; a larger one, announced or arriving, fails.
    std::uint64_t maxBytes = std::uint64_t{1} << 30;
    // A transfer slower than this many bytes a second for `lowSpeedSeconds` seconds has stalled.
    long lowSpeedBytesPerSecond = 1000;
    long lowSpeedSeconds = 120;
};

// Downloads `address` (used exactly as given) with one GET request, over http or https only,
// following at most 10 redirects, each to an http or https address; the body of the final
// response is stored at `destination`. The body is written piece by piece as it arrives to a
// new temporary file in the destination's folder, which is renamed to `destination` only after
// a complete transfer whose final answer has a status below 400. Every failure (an HTTP status
// of 400 or more, a body beyond the limit, a stall, an interruption of the process, a failed
// transfer) removes the temporary file and leaves `destination` untouched. An answer of 400
// or more fails with "Failed to download <address>: HTTP <status>", any other failure with a
// Failure naming the address and the transfer library's reason; an interruption throws
// Interrupted. Every failure masks the address's user information.
void downloadFile(const std::string& address, const std::string& destination, const DownloadLimits& limits = {});

}  // namespace varnolt
