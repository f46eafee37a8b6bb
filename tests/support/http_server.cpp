/*
 * Runs servers on loopback for download tests. HttpServer binds a port the system picks, and one
 * thread accepts connections and answers them one at a time from the route table. The thread
 * shares that table and the request log with serve and requests under mutex_. Each wait in the
 * thread also polls stopPipe_, so the single byte the destructor writes ends the current response
 * and the loop before the join. ListeningPort and RefusingPort only bind, or bind and listen, so
 * that connections have a known outcome, and TlsServer starts openssl s_server and reads its port
 * from its output.
 */
#include "tests/support/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <tuple>

#include "system/paths.hpp"
#include "tests/support/test_support.hpp"

extern char** environ;

namespace varnolt::test {
namespace {

std::runtime_error systemFailure(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// A TCP socket bound to 127.0.0.1 at a port chosen by the system; returns the socket and port.
std::pair<int, int> bindLoopback() {
    // SOCK_CLOEXEC keeps the socket out of the programs the tests start.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw systemFailure("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname then reads back.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw systemFailure("bind 127.0.0.1");
    }
    return {fd, ntohs(address.sin_port)};
}

std::string reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

// Parses the request line and the headers up to the blank line: "GET /a.zip HTTP/1.1\r\nHost:
// x\r\n\r\n" gives method GET, target /a.zip and headers {host: x}.
HttpRequest parseRequest(const std::string& head) {
    HttpRequest request;
    std::size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const std::size_t space1 = first.find(' ');
    const std::size_t space2 = first.find(' ', space1 + 1);
    if (space1 != std::string::npos) {
        request.method = first.substr(0, space1);
        // With no second space, the target runs to the end of the line.
        request.target = first.substr(space1 + 1, space2 == std::string::npos ? std::string::npos : space2 - space1 - 1);
    }
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const std::size_t colon = line.find(':');
        // Lines without a colon are skipped, the empty lines at the end included.
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // Names are lower-cased, and a name that repeats keeps its last value.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t valueStart = colon + 1;
        while (valueStart < line.size() && line[valueStart] == ' ') ++valueStart;
        request.headers[name] = line.substr(valueStart);
    }
    return request;
}

}  // namespace

ProxyFreeEnvironment::ProxyFreeEnvironment() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        env_.unset(name);
    }
}

HttpResponse redirectTo(const std::string& location) {
    HttpResponse response;
    response.status = 302;
    response.headers.emplace_back("Location", location);
    return response;
}

const std::string& notFoundPage() {
    static const std::string page =
        "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>\n"
        "<body><h1>Not Found</h1><p>The requested URL was not found on this server.</p></body></html>\n";
    return page;
}

HttpServer::HttpServer() {
    std::tie(listener_, port_) = bindLoopback();
    // With a backlog of 16, connections wait in the queue while the thread answers one at a time;
    // the pipe is the stop signal that run, send and idle poll.
    if (::listen(listener_, 16) != 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        const std::runtime_error failure = systemFailure("listen");
        ::close(listener_);
        throw failure;
    }
    // The thread starts last, once listener_ and stopPipe_ are ready.
    thread_ = std::thread([this] { run(); });
}

HttpServer::~HttpServer() {
    const char stop = 'x';
    (void)!::write(stopPipe_[1], &stop, 1);
    // The join comes before closing the descriptors the thread still polls.
    thread_.join();
    ::close(listener_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

std::string HttpServer::url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
}

void HttpServer::serve(const std::string& target, HttpResponse response) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A later serve for the same target replaces the earlier response.
    routes_[target] = std::move(response);
}

std::vector<HttpRequest> HttpServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void HttpServer::run() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stopping is checked before accepting, so no waiting connection is taken after the stop
        // byte.
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        answer(connection);
        ::close(connection);
    }
}

void HttpServer::answer(int connection) {
    std::string head;
    char buffer[4096];
    // Reads until the blank line that ends the headers, up to about 64 KiB; any body bytes read
    // along the way are ignored.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd fd{connection, POLLIN, 0};
        // A client that stays silent for ten seconds, or closes before the blank line, gets no
        // answer and no entry in the log.
        if (::poll(&fd, 1, 10000) <= 0) return;
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    HttpRequest request = parseRequest(head);
    HttpResponse response;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto route = routes_.find(request.target);
        if (route != routes_.end()) {
            // The response is copied so that it can be sent without holding the lock.
            response = route->second;
        } else {
            response.status = 404;
            response.headers.emplace_back("Content-Type", "text/html");
            response.body = notFoundPage();
        }
        // The request is logged before the answer, so a test sees it even while its response is
        // still being sent or withheld.
        requests_.push_back(std::move(request));
    }
    if (response.neverAnswers) {
        while (idle(connection, 1000)) {
        }
        return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
    if (!response.endless) {
        // announcedLength wins over the body size: a 10-byte body announced as 100 leaves the
        // client 90 bytes short when the connection closes.
        out += "Content-Length: " + std::to_string(response.announcedLength.value_or(response.body.size())) + "\r\n";
    }
    out += "Connection: close\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    out += "\r\n";
    if (!send(connection, out.data(), out.size())) return;
    // sendOnly 4 of a 10-byte body sends 4 bytes and then closes the connection; a cap above the
    // size sends the whole body.
    const std::size_t bodyBytes = std::min(response.body.size(), response.sendOnly.value_or(response.body.size()));
    do {
        if (!response.bytesPerSecond) {
            if (!send(connection, response.body.data(), bodyBytes)) return;
            // continue goes to the loop condition, so a body that is not endless is sent once.
            continue;
        }
        for (std::size_t i = 0; i < bodyBytes; ++i) {
            if (!send(connection, response.body.data() + i, 1)) return;
            // The wait per byte is 1000/bytesPerSecond ms in integer division: 4 per second waits
            // 250 ms, and more than 1000 per second waits 0.
            if (!idle(connection, static_cast<int>(1000 / *response.bytesPerSecond))) return;
        }
    } while (response.endless && bodyBytes > 0);
}

bool HttpServer::send(int connection, const char* data, std::size_t size) {
    while (size > 0) {
        pollfd fds[2] = {{connection, POLLOUT, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[1].revents != 0) return false;
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE, and MSG_DONTWAIT
        // keeps the thread from blocking after poll.
        const ssize_t n = ::send(connection, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;  // the client went away
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool HttpServer::idle(int connection, int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // The time left is worked out again on each pass, since every byte from the client wakes
        // poll early.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        pollfd fds[2] = {{connection, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || fds[1].revents != 0) return false;
        if (fds[0].revents != 0) {
            char byte;
            // Whatever more the client sends is dropped; an end of its stream means it went.
            if (::recv(connection, &byte, 1, MSG_DONTWAIT) <= 0) return false;
        }
    }
}

ListeningPort::ListeningPort() {
    std::tie(socket_, port_) = bindLoopback();
    if (::listen(socket_, 16) != 0) {
        const std::runtime_error failure = systemFailure("listen");
        ::close(socket_);
        throw failure;
    }
}

ListeningPort::~ListeningPort() { ::close(socket_); }

bool ListeningPort::connected() const {
    pollfd fd{socket_, POLLIN, 0};
    // A zero timeout polls once; a readable listening socket has a connection waiting in its
    // queue.
    return ::poll(&fd, 1, 0) > 0;
}

// Without listen the bound port has no queue, so connections to it are refused.
RefusingPort::RefusingPort() { std::tie(socket_, port_) = bindLoopback(); }

RefusingPort::~RefusingPort() { ::close(socket_); }

std::string makeSelfSignedCertificate(const std::string& folder) {
    makeFolders(folder);
    // Makes an EC P-256 key without a passphrase, valid for two days, with localhost as both CN
    // and DNS name.
    const ProgramRun run = runCommand(
        "openssl",
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "key.pem",
         "-out", "cert.pem", "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"},
        folder);
    if (run.status != 0) throw std::runtime_error("openssl req failed: " + run.err);
    return folder + "/cert.pem";
}

TlsServer::TlsServer(const std::string& certFolder, const std::string& root) {
    const std::string log = certFolder + "/s_server.out";
    std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                     certFolder + "/cert.pem", "-key", certFolder + "/key.pem", "-WWW"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // s_server's stdout goes to the log read below for its port; stdin and stderr go to /dev/null.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The server runs in root, so -WWW serves paths relative to it.
    posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
    const int rc = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error(std::string("cannot start openssl: ") + std::strerror(rc));

    // s_server announces its port with a line "ACCEPT 127.0.0.1:<port>".
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Reads the log every 20 ms until an ACCEPT line is complete, so a port number is never read
    // half-written.
    while (port_ == 0) {
        const std::string text = pathExists(log) ? readFile(log) : std::string();
        const std::size_t at = text.find("ACCEPT 127.0.0.1:");
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
            port_ = std::atoi(text.c_str() + at + std::strlen("ACCEPT 127.0.0.1:"));
            break;
        }
        int status = 0;
        // After 20 seconds, or if the server has exited, it is stopped and reaped, and the log
        // text goes into the error.
        if (std::chrono::steady_clock::now() > deadline || ::waitpid(pid_, &status, WNOHANG) == pid_) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, &status, 0);
            throw std::runtime_error("openssl s_server did not start: " + text);
        }
        ::usleep(20000);
    }
}

TlsServer::~TlsServer() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string TlsServer::url(const std::string& host, const std::string& target) const {
    return "https://" + host + ":" + std::to_string(port_) + target;
}

}  // namespace varnolt::test
