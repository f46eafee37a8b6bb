#pragma once
// Downloads over HTTP and HTTPS with libcurl's easy interface.
#include <string>

namespace varnolt {

// Downloads `address` (used exactly as given) with one GET request, following at most 10
// redirects, and stores the body of the final response at `destination` whatever its HTTP
// status. The body is written piece by piece as it arrives to a new temporary file in the
// destination's folder, which is renamed to `destination` only after a complete transfer; a
// failed transfer removes the temporary file and leaves `destination` untouched. Failures
// throw a Failure naming the address (masked, as every failure is) and the transfer library's reason.
void downloadFile(const std::string& address, const std::string& destination);

}  // namespace varnolt
