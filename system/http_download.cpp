#include "system/http_download.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "system/file_io.hpp"
#include "system/interruption.hpp"
#include "system/paths.hpp"
#include "system/temporary_entry.hpp"
#include "text/failure.hpp"

namespace varnolt {
namespace {

constexpr const char* kUserAgent = "varnolt-engine";

// libcurl's global state: initialised once, before the first transfer handle of the process,
// and cleaned up when the process ends (the destructor of the function-local instance).
class TransferLibrary {
public:
    static const TransferLibrary& instance() {
        static const TransferLibrary library;
        return library;
    }
    TransferLibrary(const TransferLibrary&) = delete;
    TransferLibrary& operator=(const TransferLibrary&) = delete;

    // "curl-ca-bundle.crt" in the folder the library was loaded from, when that file exists
    // there; empty otherwise, and then the library's default trusted certificates serve.
    const std::string& caBundle() const { return caBundle_; }

private:
    TransferLibrary() {
        const CURLcode rc = curl_global_init(CURL_GLOBAL_ALL);
        if (rc != CURLE_OK) {
            throw Failure(std::string("the transfer library cannot be initialised: ") +
                                     curl_easy_strerror(rc));
        }
        caBundle_ = bundleBesideLibrary();
    }
    ~TransferLibrary() { curl_global_cleanup(); }

    // The loaded library's own path, learned from the address of one of its functions.
    static std::string bundleBesideLibrary() {
        Dl_info info{};
        if (::dladdr(reinterpret_cast<void*>(&curl_easy_init), &info) == 0 || info.dli_fname == nullptr ||
            *info.dli_fname == '\0') {
            return {};
        }
        std::string bundle = joinPath(folderPart(info.dli_fname), "curl-ca-bundle.crt");
        return pathExists(bundle) ? bundle : std::string();
    }

    std::string caBundle_;
};

struct HandleRelease {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Handle = std::unique_ptr<CURL, HandleRelease>;

struct WriteTarget {
    int fd = -1;
    std::uint64_t maxBytes = 0;
    std::uint64_t written = 0;
    int error = 0;         // errno of a failed write
    bool tooLarge = false;  // the body went past maxBytes
};

// Appends one piece of the body to the file. Returning less than the whole piece makes
// libcurl stop the transfer with a write error.
size_t writePiece(char* data, size_t size, size_t count, void* context) {
    auto* target = static_cast<WriteTarget*>(context);
    const size_t total = size * count;
    if (total > target->maxBytes - target->written) {
        target->tooLarge = true;
        return 0;
    }
    target->error = writeAll(target->fd, std::string_view(data, total));
    if (target->error != 0) return 0;
    target->written += total;
    return total;
}

// Called by libcurl while the transfer goes on, also while it waits for data; a non-zero
// answer aborts the transfer, so an interruption of the process ends it soon.
int watchTransfer(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return pendingInterruption() != 0 ? 1 : 0; }

Failure downloadFailure(const std::string& address, const std::string& reason) {
    return Failure("download of " + address + " failed: " + reason);
}

}  // namespace

void downloadFile(const std::string& address, const std::string& destination, const DownloadLimits& limits) {
    const TransferLibrary& library = TransferLibrary::instance();

    Handle handle(curl_easy_init());
    if (!handle) throw downloadFailure(address, "the transfer library cannot create a transfer handle");
    CURL* const curl = handle.get();
    auto check = [&](CURLcode rc) {
        if (rc != CURLE_OK) throw downloadFailure(address, curl_easy_strerror(rc));
    };
    const std::string tooLarge = "the archive is larger than " + std::to_string(limits.maxBytes) + " bytes";
    check(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
    if (!library.caBundle().empty()) check(curl_easy_setopt(curl, CURLOPT_CAINFO, library.caBundle().c_str()));
    // Only http and https, for the first request and for every redirect: an address must never
    // lead the transfer to a local file, an FTP server or any other protocol.
    check(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
    check(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    check(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L));
    check(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L));
    // An error answer sends no body to the file; its status is looked at after the transfer too,
    // for the answers that this option lets through.
    check(curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L));
    check(curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent));
    check(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytesPerSecond));
    check(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds));
    // A body announced larger than the limit is refused before it arrives; one that does not
    // announce its size is counted as it arrives (writePiece).
    check(curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes)));
    check(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
    check(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
    check(curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L));
    check(curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &watchTransfer));
    check(curl_easy_setopt(curl, CURLOPT_URL, address.c_str()));

    // The body goes to a fresh name beside the destination while it arrives. Declared after
    // the handle, so that on every way out the file is closed before the handle is released.
    TemporaryEntry partial(TemporaryEntry::Kind::File, destination + ".download-");
    if (partial.error() != 0) {
        throw downloadFailure(address, "cannot create " + partial.path() + ": " + std::strerror(partial.error()));
    }
    WriteTarget target{partial.descriptor(), limits.maxBytes, 0, 0, false};
    check(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target));
    check(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &writePiece));
    check(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));

    const CURLcode rc = curl_easy_perform(curl);
    throwIfInterrupted();
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_HTTP_RETURNED_ERROR || (rc == CURLE_OK && status >= 400)) {
        throw Failure("Failed to download " + address + ": HTTP " + std::to_string(status));
    }
    if (rc == CURLE_FILESIZE_EXCEEDED || (rc == CURLE_WRITE_ERROR && target.tooLarge)) {
        throw downloadFailure(address, tooLarge);
    }
    if (rc != CURLE_OK) {
        std::string reason = curl_easy_strerror(rc);
        if (rc == CURLE_WRITE_ERROR && target.error != 0) reason += std::string(" (") + std::strerror(target.error) + ")";
        throw downloadFailure(address, reason);
    }
    if (const int error = partial.closeFile(); error != 0) {
        throw downloadFailure(address, "cannot write " + partial.path() + ": " + std::strerror(error));
    }
    if (const int error = partial.keep(destination); error != 0) {
        throw downloadFailure(address,
                              "cannot rename " + partial.path() + " to " + destination + ": " + std::strerror(error));
    }
}

}  // namespace varnolt
