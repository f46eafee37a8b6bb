/*
 * Tests downloadFile against a local HttpServer. A fixture gives each test a fresh temporary
 * folder, an environment without proxy settings, and a running server. The download helper returns
 * the failure text, which is empty on success. After each failed download the cache folder must be
 * empty. The cases cover a limit on the body's size, a stall caught by low speed, addresses whose
 * scheme is not http or https, and a SIGINT in the middle of a transfer.
 */
#include "system/http_download.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <set>
#include <string>
#include <thread>

#include "system/interruption.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/test_support.hpp"
#include "text/failure.hpp"

namespace varnolt::test {
namespace {

using Clock = std::chrono::steady_clock;

// Each test downloads into a folder of its own, which must hold nothing after a failure.
class HttpDownload : public ::testing::Test {
protected:
    // The cache folder exists before any download, so namesIn can list it even when nothing was
    // written.
    void SetUp() override { makeFolders(folder); }
    // Downloads into destination and returns the failure text, or an empty string on success.
    std::string download(const std::string& address, const DownloadLimits& limits = {}) {
        return failureOf([&] { downloadFile(address, destination, limits); });
    }

    // folder and destination are declared after dir, so dir exists when their initialisers use it.
    TempDir dir;
    ProxyFreeEnvironment noProxy;
    HttpServer server;
    const std::string folder = dir / "cache";
    const std::string destination = dir / "cache/rules.zip";
};

TEST_F(HttpDownload, ABodyThatNeverEndsFailsAtTheBound) {
    // The 65536-byte body is repeated without end, so only the byte limit can stop the transfer.
    server.serve("/endless.zip", HttpResponse{.status = 200, .body = std::string(65536, 'x'), .endless = true});
    const std::string address = server.url("/endless.zip");
    DownloadLimits limits;
    limits.maxBytes = 1 << 20;
    // 1 << 20 is 1048576, the number that appears in the message.
    EXPECT_EQ(download(address, limits), "download of " + address + " failed: the archive is larger than 1048576 bytes");
    EXPECT_EQ(namesIn(folder), std::set<std::string>{});

    // A body of exactly the bound is a whole one.
    server.serve("/exact.zip", HttpResponse{.status = 200, .body = std::string(1 << 20, 'y')});
    // The limit is inclusive: a body of exactly 1048576 bytes downloads in full.
    EXPECT_EQ(download(server.url("/exact.zip"), limits), "");
    EXPECT_EQ(readFile(destination), std::string(1 << 20, 'y'));
}

TEST_F(HttpDownload, AServerThatTricklesHasStalled) {
    // Two bytes a second, for twenty seconds: above one byte a second, far below a kilobyte.
    server.serve("/slow.zip", HttpResponse{.status = 200, .body = std::string(40, 'z'), .bytesPerSecond = 2});
    DownloadLimits limits;
    // The low-speed window is two seconds long.
    limits.lowSpeedSeconds = 2;
    const auto start = Clock::now();
    const std::string message = download(server.url("/slow.zip"), limits);
    EXPECT_NE(message.find("Timeout was reached"), std::string::npos) << message;
    // A full transfer would take 20 s, so finishing under 15 s shows the stall ended it.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(namesIn(folder), std::set<std::string>{});
}

TEST_F(HttpDownload, OnlyHttpAndHttpsAreFetched) {
    // A port that only listens; the ftp address points at it.
    ListeningPort other;
    writeFile(dir / "local.zip", "local");
    for (const std::string& address : {"ftp://127.0.0.1:" + std::to_string(other.port()) + "/rules.zip",
                                       "file://" + dir / "local.zip"}) {
        SCOPED_TRACE(address);
        const std::string message = download(address);
        EXPECT_NE(message.find("download of " + address + " failed: "), std::string::npos) << message;
        EXPECT_EQ(namesIn(folder), std::set<std::string>{});
    }
    // No connection reached the port, so the ftp address was refused without being fetched.
    EXPECT_FALSE(other.connected());
}

// Last in this file: the interruption stays noted for the rest of the process.
TEST_F(HttpDownload, AnInterruptionEndsTheTransferAndRemovesThePartialFile) {
    // 1000 bytes at 20 a second would take 50 s; the signal comes after 700 ms.
    server.serve("/slow.zip", HttpResponse{.status = 200, .body = std::string(1000, 'z'), .bytesPerSecond = 20});
    installInterruptionHandlers();
    std::thread interrupter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        std::raise(SIGINT);
    });
    const auto start = Clock::now();
    try {
        downloadFile(server.url("/slow.zip"), destination);
        ADD_FAILURE() << "no interruption";
    } catch (const Interrupted& interrupted) {
        EXPECT_EQ(interrupted.signalNumber(), SIGINT);
    }
    interrupter.join();
    // Ending within 10 s shows the signal stopped the transfer and did not wait for it to finish.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(namesIn(folder), std::set<std::string>{});
}

}  // namespace
}  // namespace varnolt::test
