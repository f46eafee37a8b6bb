#pragma once
// Real servers on 127.0.0.1 for download tests: a small HTTP server of our own on a thread,
// a port that refuses connections, and an HTTPS server (openssl s_server) with a self-signed
// certificate.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/test_support.hpp"

namespace varnolt::test {

// Removes every proxy setting libcurl would read (http_proxy, https_proxy, all_proxy and
// their upper-case forms), so that test traffic goes straight to the loopback servers.
class ProxyFreeEnvironment {
public:
    ProxyFreeEnvironment();

private:
    ScopedEnvironment env_;
};

struct HttpResponse {
    int status = 200;
    std::string body = {};
    std::vector<std::pair<std::string, std::string>> headers = {};
    // When set, only this many bytes of the body are sent (the Content-Length still announces
    // the whole body) before the connection is closed: a transfer broken off midway.
    std::optional<std::size_t> sendOnly = std::nullopt;
    // When set, the Content-Length announces this many bytes, whatever the body holds.
    std::optional<std::uint64_t> announcedLength = std::nullopt;
    // The body is sent over and over without end and without a Content-Length, until the
    // client goes away.
    bool endless = false;
    // When set, the body is sent a byte at a time at this pace.
    std::optional<unsigned> bytesPerSecond = std::nullopt;
    // The request is read and never answered; the connection stays open until the client goes.
    bool neverAnswers = false;
};

// A "302 Found" to `location`.
HttpResponse redirectTo(const std::string& location);

struct HttpRequest {
    std::string method;
    std::string target;                          // as sent: path and query
    std::map<std::string, std::string> headers;  // names in lower case
};

// An HTTP/1.1 server on 127.0.0.1 at a port of its own, answering each request on a new
// connection, one at a time, from a table of request targets. A response that takes long (an
// endless, paced or withheld one) ends when its client goes away or the server is stopped. A target not in the table gets
// a "404 Not Found" with notFoundPage() as its body.
class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `target`.
    std::string url(const std::string& target) const;
    void serve(const std::string& target, HttpResponse response);
    // Every request received so far, in order.
    std::vector<HttpRequest> requests() const;

private:
    void run();
    void answer(int connection);
    // Sends all bytes unless the client goes away or the server is stopped first; false then.
    bool send(int connection, const char* data, std::size_t size);
    // Waits until the client goes away or the server is stopped, or `milliseconds` have passed;
    // false in the first two cases.
    bool idle(int connection, int milliseconds);

    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, HttpResponse> routes_;
    std::vector<HttpRequest> requests_;
    std::thread thread_;
};

const std::string& notFoundPage();

// A port on 127.0.0.1 that listens but never accepts: a client's connection completes (the
// system takes it into the queue), and connected() tells whether any client came.
class ListeningPort {
public:
    ListeningPort();
    ~ListeningPort();
    ListeningPort(const ListeningPort&) = delete;
    ListeningPort& operator=(const ListeningPort&) = delete;
    int port() const { return port_; }
    bool connected() const;

private:
    int socket_ = -1;
    int port_ = 0;
};

// A port on 127.0.0.1 that is bound but never listened on, so every connection to it is
// refused for as long as this object lives (no other program can take the port meanwhile).
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }

private:
    int socket_ = -1;
    int port_ = 0;
};

// Makes a self-signed certificate for the host name "localhost" (and no address) with its key
// in `folder` (cert.pem, key.pem) and returns the certificate's path.
std::string makeSelfSignedCertificate(const std::string& folder);

// openssl s_server on 127.0.0.1 at a port of its own with the certificate and key of
// makeSelfSignedCertificate(certFolder), answering "GET /<name>" with the file <name> of
// `root`. Stopped when this object goes.
class TlsServer {
public:
    TlsServer(const std::string& certFolder, const std::string& root);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    int port() const { return port_; }
    // "https://<host>:<port>" followed by `target`.
    std::string url(const std::string& host, const std::string& target) const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace varnolt::test
