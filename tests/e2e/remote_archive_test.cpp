// Whole runs with the rules taken from an archive on a loopback web server.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "system/md5.hpp"
#include "system/paths.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/test_support.hpp"

namespace varnolt::test {
namespace {

namespace fs = std::filesystem;

class RemoteArchiveRun : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(dir / "pack/pack/rules/1-2.sdl", "ruleset {\n    replace \"old_call\" \"new_call\"\n}\n");
        shell("zip -qr ../rules.zip pack && tar -czf ../rules.tar.gz pack", dir / "pack");
        writeFile(dir / "src/a.py", "old_call()\n");
    }

    ProgramRun run(const std::string& address, const std::map<std::string, std::string>& env = {}) {
        return runVarnolt({"-R", address, "-f", "1", "-t", "2", "-p", "src"}, dir.path(), env);
    }

    std::string cachedArchive(const std::string& address, const std::string& ending) const {
        return cache + "/" + md5Hex(address) + ending;
    }

    // What a dry run over the downloaded archive prints after any "Downloading: " line: the
    // rules sit in the archive's one top-level folder, in its "rules" sub-folder.
    std::string planLines(const std::string& archive) const {
        const std::string rules = cache + "/" + md5Hex(archive) + "/pack/rules/1-2.sdl";
        return "Migration path: 1 -> 2 using [\"" + rules + "\"]\nPlan: update src/a.py\n";
    }

    TempDir dir;
    ProxyFreeEnvironment noProxy;  // inherited by the program under test
    const std::string cache = dir / "tmp/varnolt-engine-cache";
    HttpServer server;
};

TEST_F(RemoteArchiveRun, ADownloadedArchiveServesAsTheRulesSourceAndIsFetchedOnce) {
    struct Case {
        std::string target;
        std::string file;
        std::string ending;
    };
    for (const Case& c : std::vector<Case>{{"/dl/rules.zip", "rules.zip", ".zip"},
                                           {"/dl/rules.tar.gz", "rules.tar.gz", ".tar.gz"},
                                           {"/dl/rules.tgz", "rules.tar.gz", ".tar.gz"}}) {
        SCOPED_TRACE(c.target);
        server.serve(c.target, HttpResponse{.status = 200, .body = readFile(dir / c.file)});
        const std::string address = server.url(c.target);
        const std::string archive = cachedArchive(address, c.ending);
        const std::size_t requestsBefore = server.requests().size();

        const ProgramRun first = run(address);
        EXPECT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(first.out, "Downloading: " + address + "\n" + planLines(archive));
        EXPECT_EQ(first.err, "");
        EXPECT_TRUE(pathExists(archive));

        const ProgramRun second = run(address);
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_EQ(second.out, planLines(archive));
        EXPECT_EQ(server.requests().size(), requestsBefore + 1);
    }
}

TEST_F(RemoteArchiveRun, AnErrorAnswerFailsTheDownloadAndIsDownloadedAgainNextTime) {
    struct Case {
        std::string target;
        std::string file;
        std::string ending;
    };
    for (const Case& c : std::vector<Case>{{"/late/rules.zip", "rules.zip", ".zip"},
                                           {"/late/rules.tgz", "rules.tar.gz", ".tar.gz"}}) {
        SCOPED_TRACE(c.target);
        const std::string address = server.url(c.target);
        const std::string archive = cachedArchive(address, c.ending);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const ProgramRun failed = run(address);  // the server answers 404 with a page of HTML
            EXPECT_EQ(failed.status, 1);
            EXPECT_EQ(failed.out, "Downloading: " + address + "\n");
            EXPECT_EQ(failed.err, "varnolt: Failed to download " + address + ": HTTP 404\n");
            EXPECT_FALSE(pathExists(archive));
        }
        // Once the archive is there, the next run downloads it and goes on.
        server.serve(c.target, HttpResponse{.status = 200, .body = readFile(dir / c.file)});
        const ProgramRun good = run(address);
        EXPECT_EQ(good.status, 0) << good.err;
        EXPECT_EQ(good.out, "Downloading: " + address + "\n" + planLines(archive));
    }
    EXPECT_EQ(server.requests().size(), 6u);
}

TEST_F(RemoteArchiveRun, AFailedDownloadEndsTheRunShowingNoPassword) {
    RefusingPort refusing;
    ListeningPort ftp;
    server.serve("/to-ftp.zip", redirectTo("ftp://127.0.0.1:" + std::to_string(ftp.port()) + "/rules.zip"));
    server.serve("/big.zip", HttpResponse{.status = 200, .body = std::string(300000, 'x')});
    const std::string port = std::to_string(server.port());

    struct Case {
        std::string address;
        std::string shown;
        std::string reason;
        std::string shellPrefix;  // set-up of the shell the program is started from
    };
    const std::vector<Case> cases = {
        {"http://alice:s3cret@127.0.0.1:" + std::to_string(refusing.port()) + "/rules.zip",
         "http://alice:***@127.0.0.1:" + std::to_string(refusing.port()) + "/rules.zip",
         "Couldn't connect to server", ""},
        // A file size limit makes a piece of the body fail to be written whole, which stops the
        // transfer (the limit's signal is ignored, so the write fails instead).
        {"http://alice:s3cret@127.0.0.1:" + port + "/big.zip", "http://alice:***@127.0.0.1:" + port + "/big.zip",
         "Failed writing received data to disk/application (File too large)", "trap '' XFSZ; ulimit -f 8; "},
        // A redirect to another protocol is not followed.
        {"http://127.0.0.1:" + port + "/to-ftp.zip", "http://127.0.0.1:" + port + "/to-ftp.zip",
         "Unsupported protocol", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const ProgramRun failed = runCommand(
            "/bin/sh", {"-c", c.shellPrefix + "exec \"$0\" -R \"$1\" -f 1 -t 2 -p src", VARNOLT_BINARY, c.address},
            dir.path(), {{"TMPDIR", dir / "tmp"}});
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.out, "Downloading: " + c.shown + "\n");
        EXPECT_EQ(failed.err, "varnolt: download of " + c.shown + " failed: " + c.reason + "\n");
        if (isFolder(cache)) {
            EXPECT_EQ(namesIn(cache), std::set<std::string>{});
        }
    }
    EXPECT_FALSE(ftp.connected());
}

TEST_F(RemoteArchiveRun, UserInformationInAnAddressIsNeverShown) {
    server.serve("/x.zip", HttpResponse{.status = 200, .body = readFile(dir / "rules.zip")});
    const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());

    // A token alone before the host.
    const std::string withToken = "http://TOKEN@" + hostPort + "/x.zip";
    const ProgramRun token = run(withToken);
    EXPECT_EQ(token.status, 0) << token.err;
    EXPECT_EQ(token.out, "Downloading: http://***@" + hostPort + "/x.zip\n" + planLines(cachedArchive(withToken, ".zip")));
    EXPECT_EQ(token.out.find("TOKEN"), std::string::npos);
    EXPECT_EQ(token.err, "");

    // An address in capitals is no address: it is taken as a local path, and what its failure
    // prints shows no password either.
    struct Case {
        std::string rulesDir;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"HTTP://alice:secret@" + hostPort + "/x.zip", "",
         "varnolt: cannot read HTTP://alice:***@" + hostPort + "/x.zip: No such file or directory\n"},
        {"HTTP://alice:secret@" + hostPort + "/rules",
         "No rules found for code from 1 to 2 in HTTP://alice:***@" + hostPort + "/rules\n", ""},
        // tar is not started on a missing archive, so it prints nothing of the name either.
        {"HTTP://alice:secret@" + hostPort + "/x.tgz", "Error extracting archive.\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rulesDir);
        const ProgramRun r = run(c.rulesDir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(server.requests().size(), 1u);

    // A local folder whose path reads like an address: the rule files found in it are listed
    // without the password.
    writeFile(dir / "HTTP:/alice:secret@host/1-2.sdl", "ruleset {\n    replace \"old_call\" \"new_call\"\n}\n");
    const ProgramRun folder = run("HTTP://alice:secret@host");
    EXPECT_EQ(folder.status, 0) << folder.err;
    EXPECT_EQ(folder.out, "Migration path: 1 -> 2 using [\"HTTP://alice:***@host/1-2.sdl\"]\nPlan: update src/a.py\n");
}

// The path of the libcurl that the program loads, as the dynamic linker finds it.
std::string loadedLibcurl(const std::string& cwd) {
    const ProgramRun ldd = runCommand("ldd", {VARNOLT_BINARY}, cwd);
    std::istringstream lines(ldd.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t arrow = line.find(" => ");
        if (line.find("libcurl.so") == std::string::npos || arrow == std::string::npos) continue;
        const std::size_t start = arrow + 4;
        return line.substr(start, line.find(' ', start) - start);
    }
    return {};
}

TEST_F(RemoteArchiveRun, HttpsTrustsTheCertificateBundleBesideTheLoadedLibcurl) {
    const std::string certificate = makeSelfSignedCertificate(dir / "tls");
    fs::copy_file(dir / "rules.zip", dir / "tls/rules.zip");
    TlsServer tls(dir / "tls", dir / "tls");

    // A copy of the library in a folder of its own, with the bundle beside it.
    const std::string library = loadedLibcurl(dir.path());
    ASSERT_FALSE(library.empty());
    makeFolders(dir / "lib");
    fs::copy_file(library, dir / "lib" / fs::path(library).filename());
    fs::copy_file(certificate, dir / "lib/curl-ca-bundle.crt");
    const std::map<std::string, std::string> withBundle = {{"LD_LIBRARY_PATH", dir / "lib"}};

    const std::string trusted = tls.url("localhost", "/rules.zip");
    const ProgramRun good = run(trusted, withBundle);
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.out, "Downloading: " + trusted + "\n" + planLines(cachedArchive(trusted, ".zip")));

    // The bundle vouches for the certificate, but the certificate names no address.
    const std::string byAddress = tls.url("127.0.0.1", "/rules.zip");
    const ProgramRun wrongName = run(byAddress, withBundle);
    EXPECT_EQ(wrongName.status, 1);
    EXPECT_NE(wrongName.err.find("SSL peer certificate or SSH remote key was not OK"), std::string::npos)
        << wrongName.err;
    EXPECT_FALSE(pathExists(cachedArchive(byAddress, ".zip")));

    // The system's own libcurl has no bundle beside it: the certificate is trusted by nobody.
    const std::string untrusted = tls.url("localhost", "/rules.zip?again.zip");
    const ProgramRun refused = run(untrusted);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("SSL peer certificate or SSH remote key was not OK"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(pathExists(cachedArchive(untrusted, ".zip")));
}

}  // namespace
}  // namespace varnolt::test
