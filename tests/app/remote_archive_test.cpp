#include "app/remote_archive.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "system/http_download.hpp"
#include "system/md5.hpp"
#include "system/paths.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/zip_writer.hpp"
#include "text/failure.hpp"

namespace varnolt::test {
namespace {

namespace fs = std::filesystem;

// Bytes of every value, long enough to arrive in many pieces.
std::string archiveBytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
    return bytes;
}

struct FetchRun {
    std::optional<RemoteFetch> result;
    std::string out;    // what the step printed
    std::string error;  // the message of the failure it threw, if any
    bool failed = false;
    std::optional<Failure::Stream> stream;  // where that failure is reported, when it is a Failure
};

// Each test gets its own temporary folder (not made yet, with a missing parent) and no proxy.
class RemoteArchiveTest : public ::testing::Test {
protected:
    void SetUp() override { env.set("TMPDIR", tmp); }

    // Runs the step with an output stream of its own; it writes nothing to standard output.
    FetchRun fetch(const std::string& address) {
        FetchRun run;
        std::ostringstream out;
        CoutCapture standardOutput;
        try {
            run.result = fetchRemoteArchive(address, out);
        } catch (const Failure& e) {
            run.failed = true;
            run.error = e.what();
            run.stream = e.stream();
        } catch (const std::runtime_error& e) {
            run.failed = true;
            run.error = e.what();
        }
        EXPECT_EQ(standardOutput.text(), "");
        run.out = out.str();
        return run;
    }

    std::string cachedName(const std::string& address, const std::string& ending) const {
        return joinPath(cache, md5Hex(address) + ending);
    }

    TempDir dir;
    ProxyFreeEnvironment noProxy;
    ScopedEnvironment env;
    const std::string tmp = dir / "tmp/nested";
    const std::string cache = dir / "tmp/nested/varnolt-engine-cache";
    HttpServer server;
};

TEST_F(RemoteArchiveTest, TextsThatAreNoAddressPassUnchangedAndTouchNothing) {
    for (const std::string text : {"rules", "", "./http://host/r.zip", "HTTP://127.0.0.1/r.zip",
                                   "Https://127.0.0.1/r.zip", "ftp://127.0.0.1/r.zip", "http:/127.0.0.1/r.zip",
                                   "/srv/rules/pack.zip/lib"}) {
        SCOPED_TRACE(text);
        const FetchRun run = fetch(text);
        ASSERT_FALSE(run.failed) << run.error;
        ASSERT_TRUE(run.result);
        EXPECT_EQ(run.result->source, text);
        EXPECT_FALSE(run.result->freshDownload);
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(pathExists(dir / "tmp"));
}

TEST_F(RemoteArchiveTest, AnAddressWithoutAnArchiveEndingIsRefusedBeforeAnythingIsMade) {
    for (const std::string& address :
         {std::string("http://"), std::string("https://"), server.url("/r.zip?v=1"), server.url("/r.zip#top"),
          server.url("/r.ZIP"), server.url("/r.Tgz"), server.url("/r.gz"), server.url("/r.tar"),
          server.url("/rzip"), server.url("/r.zip/")}) {
        SCOPED_TRACE(address);
        const FetchRun run = fetch(address);
        ASSERT_TRUE(run.failed);
        EXPECT_EQ(run.stream, Failure::Stream::Output);
        EXPECT_EQ(run.error, "Unrecognized remote archive format.");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(pathExists(dir / "tmp"));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RemoteArchiveTest, EachArchiveKindIsStoredWholeUnderTheDigestOfItsAddress) {
    struct Case {
        std::string target;
        std::string ending;
    };
    const std::vector<Case> cases = {
        {"/rules.zip", ".zip"},
        {"/pack/rules.tar.gz", ".tar.gz"},
        {"/rules.tgz", ".tar.gz"},
        {"/get?name=rules.zip", ".zip"},  // a query that happens to end like an archive
    };
    std::vector<std::string> stored;
    unsigned seed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string body = archiveBytes(300000 + seed, seed);
        ++seed;
        server.serve(c.target, HttpResponse{.status = 200, .body = body});
        const std::string address = server.url(c.target);

        const FetchRun run = fetch(address);
        ASSERT_FALSE(run.failed) << run.error;
        ASSERT_TRUE(run.result);
        EXPECT_EQ(run.result->source, cachedName(address, c.ending));
        EXPECT_TRUE(run.result->freshDownload);
        EXPECT_EQ(run.out, "Downloading: " + address + "\n");
        EXPECT_TRUE(readFile(run.result->source) == body);

        HttpRequest request = server.requests().back();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, c.target);
        EXPECT_FALSE(request.headers["user-agent"].empty());
        stored.push_back(fs::path(run.result->source).filename().string());
    }
    // Nothing but the finished archives is left in the cache folder.
    EXPECT_EQ(namesIn(cache), std::set<std::string>(stored.begin(), stored.end()));
    EXPECT_EQ(server.requests().size(), cases.size());
}

TEST_F(RemoteArchiveTest, ACachedAddressIsNeverFetchedAgain) {
    const std::string address = server.url("/rules.zip");
    server.serve("/rules.zip", HttpResponse{.status = 200, .body = "first"});
    ASSERT_TRUE(fetch(address).result);
    server.serve("/rules.zip", HttpResponse{.status = 200, .body = "second"});

    const FetchRun again = fetch(address);
    ASSERT_TRUE(again.result);
    EXPECT_EQ(again.result->source, cachedName(address, ".zip"));
    EXPECT_FALSE(again.result->freshDownload);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(readFile(again.result->source), "first");
    EXPECT_EQ(server.requests().size(), 1u);

    // An entry of any kind under the cached name counts as the archive.
    const std::string other = server.url("/other.tgz");
    makeFolders(cachedName(other, ".tar.gz"));
    const FetchRun folder = fetch(other);
    ASSERT_TRUE(folder.result);
    EXPECT_EQ(folder.result->source, cachedName(other, ".tar.gz"));
    EXPECT_FALSE(folder.result->freshDownload);
    EXPECT_EQ(server.requests().size(), 1u);

    // The same address in other letter case is another cache entry, downloaded anew.
    const std::string upper = server.url("/RULES.zip");
    server.serve("/RULES.zip", HttpResponse{.status = 200, .body = "upper"});
    const FetchRun otherCase = fetch(upper);
    ASSERT_TRUE(otherCase.result);
    EXPECT_TRUE(otherCase.result->freshDownload);
    EXPECT_NE(otherCase.result->source, again.result->source);
    EXPECT_EQ(readFile(otherCase.result->source), "upper");
    EXPECT_EQ(server.requests().size(), 2u);
}

// A chain /chainN/hopN.zip -> /chainN/hop(N-1).zip -> ... -> /chainN/hop0.zip of N redirects.
std::string redirectChain(HttpServer& server, int hops, const std::string& body) {
    const std::string prefix = "/chain" + std::to_string(hops) + "/hop";
    for (int k = hops; k > 0; --k) server.serve(prefix + std::to_string(k) + ".zip", redirectTo(prefix + std::to_string(k - 1) + ".zip"));
    server.serve(prefix + "0.zip", HttpResponse{.status = 200, .body = body});
    return server.url(prefix + std::to_string(hops) + ".zip");
}

TEST_F(RemoteArchiveTest, TenRedirectsAreFollowedToTheArchive) {
    const std::string address = redirectChain(server, 10, "at the end of the chain");
    const FetchRun run = fetch(address);
    ASSERT_FALSE(run.failed) << run.error;
    ASSERT_TRUE(run.result);
    EXPECT_EQ(readFile(cachedName(address, ".zip")), "at the end of the chain");
    EXPECT_EQ(server.requests().size(), 11u);
}

TEST_F(RemoteArchiveTest, AnErrorAnswerIsAFailedDownloadAndNothingIsStored) {
    const std::string validZip = zipBytes({{"1-2.sdl", "ruleset {\n}\n", 8}});
    server.serve("/error.zip", HttpResponse{.status = 500, .body = "<html>server error</html>"});
    server.serve("/zip-page.zip", HttpResponse{.status = 404, .body = validZip});
    server.serve("/moved.tgz", redirectTo("/missing.tgz"));
    struct Case {
        std::string target;
        int status;
    };
    const std::vector<Case> cases = {{"/missing.zip", 404}, {"/error.zip", 500}, {"/zip-page.zip", 404}, {"/moved.tgz", 404}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string address = server.url(c.target);
        const FetchRun run = fetch(address);
        ASSERT_TRUE(run.failed);
        EXPECT_EQ(run.stream, Failure::Stream::Error);
        EXPECT_EQ(run.error, "Failed to download " + address + ": HTTP " + std::to_string(c.status));
        EXPECT_EQ(run.out, "Downloading: " + address + "\n");
        EXPECT_EQ(namesIn(cache), std::set<std::string>{});
    }

    // Nothing was kept, so once the archive is there it is downloaded.
    server.serve("/zip-page.zip", HttpResponse{.status = 200, .body = validZip});
    const FetchRun good = fetch(server.url("/zip-page.zip"));
    ASSERT_FALSE(good.failed) << good.error;
    EXPECT_TRUE(good.result->freshDownload);
    EXPECT_EQ(readFile(good.result->source), validZip);
}

TEST_F(RemoteArchiveTest, RedirectsLeadOnlyToHttpAndHttps) {
    ListeningPort ftp;
    writeFile(dir / "local.zip", "a local file");
    const std::vector<std::string> elsewhere = {"ftp://127.0.0.1:" + std::to_string(ftp.port()) + "/rules.zip",
                                                "file://" + dir / "local.zip", "gopher://127.0.0.1:" + std::to_string(ftp.port()) + "/1"};
    for (size_t i = 0; i < elsewhere.size(); ++i) {
        SCOPED_TRACE(elsewhere[i]);
        const std::string target = "/away" + std::to_string(i) + ".zip";
        server.serve(target, redirectTo(elsewhere[i]));
        const std::string address = server.url(target);
        const FetchRun run = fetch(address);
        ASSERT_TRUE(run.failed);
        EXPECT_EQ(run.error.rfind("download of " + address + " failed: ", 0), 0u) << run.error;
        EXPECT_EQ(namesIn(cache), std::set<std::string>{});
    }
    EXPECT_FALSE(ftp.connected());
}

TEST_F(RemoteArchiveTest, ABodyAnnouncedBeyondTheBoundIsRefusedBeforeItArrives) {
    server.serve("/huge.zip", HttpResponse{.status = 200, .body = archiveBytes(100000, 1),
                                           .announcedLength = (std::uint64_t{1} << 30) + 1});
    const std::string address = server.url("/huge.zip");
    const FetchRun run = fetch(address);
    ASSERT_TRUE(run.failed);
    EXPECT_EQ(run.error, "download of " + address + " failed: the archive is larger than 1073741824 bytes");
    EXPECT_EQ(namesIn(cache), std::set<std::string>{});
}

TEST_F(RemoteArchiveTest, AFailedTransferEndsTheStepAndLeavesNothingInTheCache) {
    RefusingPort refusing;
    HttpResponse broken{200, archiveBytes(200000, 3), {}, {}};
    broken.sendOnly = 100000;
    server.serve("/broken.tar.gz", broken);

    struct Case {
        std::string address;
        std::string reason;  // the transfer library's words for it
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:" + std::to_string(refusing.port()) + "/rules.zip", "Couldn't connect to server"},
        {server.url("/broken.tar.gz"), "Transferred a partial file"},
        {redirectChain(server, 11, "never reached"), "Number of redirects hit maximum amount"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const FetchRun run = fetch(c.address);
        ASSERT_TRUE(run.failed);
        EXPECT_EQ(run.error.rfind("download of " + c.address + " failed: ", 0), 0u) << run.error;
        EXPECT_NE(run.error.find(c.reason), std::string::npos) << run.error;
        EXPECT_EQ(run.out, "Downloading: " + c.address + "\n");
        // The cache folder was made for the download; neither the archive nor a partial file stays.
        EXPECT_TRUE(isFolder(cache));
        EXPECT_EQ(namesIn(cache), std::set<std::string>{});
    }
    // The broken transfer did reach the server; the last hop of the long chain did not.
    for (const HttpRequest& request : server.requests()) EXPECT_NE(request.target, "/chain11/hop0.zip");
}

TEST_F(RemoteArchiveTest, HttpsFailsWithACertificateThatDoesNotVerify) {
    makeSelfSignedCertificate(dir / "tls");
    writeFile(dir / "tls/www/rules.zip", "PK served over TLS");
    TlsServer tls(dir / "tls", dir / "tls/www");
    // Self-signed and so trusted by nobody, whether the host name matches it or not.
    for (const std::string host : {"localhost", "127.0.0.1"}) {
        const std::string address = tls.url(host, "/rules.zip");
        SCOPED_TRACE(address);
        const FetchRun run = fetch(address);
        ASSERT_TRUE(run.failed);
        EXPECT_NE(run.error.find("SSL peer certificate or SSH remote key was not OK"), std::string::npos) << run.error;
        EXPECT_EQ(run.out, "Downloading: " + address + "\n");
        EXPECT_EQ(namesIn(cache), std::set<std::string>{});
    }
}

TEST_F(RemoteArchiveTest, APasswordInTheAddressIsUsedButNeverShown) {
    server.serve("/private.zip", HttpResponse{.status = 200, .body = "private rules"});
    const std::string address =
        "http://alice:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/private.zip";
    const FetchRun run = fetch(address);
    ASSERT_FALSE(run.failed) << run.error;
    EXPECT_EQ(run.out, "Downloading: http://alice:***@127.0.0.1:" + std::to_string(server.port()) + "/private.zip\n");
    EXPECT_EQ(readFile(cachedName(address, ".zip")), "private rules");  // named by the address as typed
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].headers["authorization"], "Basic YWxpY2U6czNjcmV0");

    RefusingPort refusing;
    const std::string unreachable = "https://alice:s3cret@127.0.0.1:" + std::to_string(refusing.port()) + "/x.zip";
    const FetchRun failed = fetch(unreachable);
    ASSERT_TRUE(failed.failed);
    EXPECT_EQ(failed.error.find("s3cret"), std::string::npos) << failed.error;
    EXPECT_NE(failed.error.find("alice:***@127.0.0.1"), std::string::npos) << failed.error;
    EXPECT_EQ(failed.out.find("s3cret"), std::string::npos) << failed.out;
}

TEST_F(RemoteArchiveTest, ACacheFolderThatCannotBeMadeEndsTheStepBeforeTheDownloadLine) {
    writeFile(tmp, "a file where the temporary folder should be");
    const FetchRun run = fetch(server.url("/rules.zip"));
    EXPECT_TRUE(run.failed);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RemoteArchiveTest, ACacheFolderOthersMayWriteToIsNeitherTrustedNorFilled) {
    const std::string address = server.url("/rules.zip");
    server.serve("/rules.zip", HttpResponse{.status = 200, .body = "served"});
    writeFile(cachedName(address, ".zip"), "planted");
    fs::permissions(cache, fs::perms::all);
    const FetchRun planted = fetch(address);
    EXPECT_TRUE(planted.failed);
    EXPECT_NE(planted.error.find("other users may write to it"), std::string::npos) << planted.error;

    fs::remove_all(cache);
    const FetchRun fresh = fetch(address);
    ASSERT_TRUE(fresh.result) << fresh.error;
    EXPECT_EQ(readFile(fresh.result->source), "served");
    EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace varnolt::test
