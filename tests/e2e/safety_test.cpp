// The sound behaviours of README's Safety section, each shown by the built program on a real
// fixture of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "system/paths.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/started_program.hpp"
#include "tests/support/test_support.hpp"

namespace varnolt::test {
namespace {

namespace fs = std::filesystem;

// Every run applies one rule that changes every file it is given.
class Safety : public ::testing::Test {
protected:
    void SetUp() override { writeFile(dir / "rules/0-1.sdl", "ruleset {\n    regex `^` \"#\"\n}\n"); }

    ProgramRun run(std::vector<std::string> args) {
        args.insert(args.begin(), rulesArgs.begin(), rulesArgs.end());
        return runVarnolt(args, dir.path());
    }

    TempDir dir;
    const std::vector<std::string> rulesArgs = {"-f", "0", "-t", "1"};
    const std::string pathLine = "Migration path: 0 -> 1 using [\"rules/0-1.sdl\"]\n";
};

TEST_F(Safety, NamesCannotForgeLinesOrReachTheTerminal) {
    const std::string forged = "x\nUpdated: FAKE-LINE.py";
    const std::string terminal = "\x1B]0;owned\x07\x1B[2J.py";
    writeFile(dir / ("t/" + forged), "a\n");
    writeFile(dir / ("t/" + terminal), "b\n");
    writeFile(dir / "t/plain name.py", "c\n");
    const std::vector<std::string> printed = {"t/\\x1B]0;owned\\a\\x1B[2J.py", "t/plain name.py",
                                              "t/x\\nUpdated: FAKE-LINE.py"};
    const std::pair<std::string, std::string> modes[] = {{"-d", "Plan: update "}, {"-i", "Updated: "}};
    for (const auto& [mode, prefix] : modes) {
        ProgramRun r = run({"-p", "t", mode});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> expected = {pathLine.substr(0, pathLine.size() - 1)};
        for (const std::string& name : printed) expected.push_back(prefix + name);
        EXPECT_EQ(sortedLines(r.out), sorted(expected));
        EXPECT_EQ(r.out.find('\x1B'), std::string::npos);
    }
    // A single target and failures name it the same way.
    ProgramRun missing = run({"-p", "no\nsuch\x1B[2J"});
    EXPECT_EQ(missing.out, pathLine + "Path does not exist: no\\nsuch\\x1B[2J\n");
    writeFile(dir / "bad\rname.py", "caf\xE9\n");
    ProgramRun bad = run({"-p", "bad\rname.py"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "varnolt: bad\\rname.py: Invalid UTF-8 sequence at byte 3\n");
}

TEST_F(Safety, NothingBelowTheOutputFolderIsReachedThroughALink) {
    writeFile(dir / "t/a.py", "a\n");
    writeFile(dir / "outside/kept.py", "outside\n");
    // A destination that is a link to a file outside the output folder is replaced by the new file.
    fs::create_directories(dir / "out/t");
    fs::create_symlink(dir / "outside/kept.py", dir / "out/t/a.py");
    ProgramRun replaced = run({"-p", "t", "-o", "out"});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(replaced.out, pathLine + "Updated: out/t/a.py\n");
    EXPECT_FALSE(fs::is_symlink(dir / "out/t/a.py"));
    EXPECT_EQ(readFile(dir / "out/t/a.py"), "#a\n");
    EXPECT_EQ(readFile(dir / "outside/kept.py"), "outside\n");

    // A folder below the output folder that is a link is refused; the output folder itself may be one.
    fs::remove_all(dir / "out/t");
    fs::create_symlink(dir / "outside", dir / "out/t");
    ProgramRun refused = run({"-p", "t", "-o", "out"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, pathLine);
    EXPECT_EQ(refused.err, "varnolt: refusing to write out/t/a.py: out/t is a link inside the output folder out\n");
    EXPECT_EQ(namesIn(dir / "outside"), std::set<std::string>{"kept.py"});
    fs::create_symlink(dir / "outside", dir / "linked-out");
    ProgramRun linked = run({"-p", "t", "-o", "linked-out"});
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(readFile(dir / "outside/t/a.py"), "#a\n");
}

// The access control list, the extended attributes and the mode of a file, as the tools show them.
std::string permissionsOf(const std::string& file) {
    const ProgramRun acl = runCommand("getfacl", {"-p", file}, "/");
    const ProgramRun attributes = runCommand("getfattr", {"-d", "-m", "-", "--absolute-names", file}, "/");
    struct stat st {};
    ::stat(file.c_str(), &st);
    return acl.out + attributes.out + "mode " + std::to_string(st.st_mode & 07777) + "\n";
}

TEST_F(Safety, ARewrittenFileKeepsItsAccessControlListAndExtendedAttributes) {
    const std::string file = dir / "t/a.py";
    writeFile(file, "a\n");
    ::chmod(file.c_str(), 0640);
    // Read and write for one more user: the group bits that ls shows are the ACL's mask (rw-),
    // while the owning group itself may only read.
    const ProgramRun acl = runCommand("setfacl", {"-m", "u:nobody:rw-", file}, "/");
    if (acl.status != 0) GTEST_SKIP() << "this file system takes no access control list: " << acl.err;
    const ProgramRun attribute = runCommand("setfattr", {"-n", "user.origin", "-v", "kept", file}, "/");
    if (attribute.status != 0) GTEST_SKIP() << "this file system takes no user attribute: " << attribute.err;
    const std::string before = permissionsOf(file);
    ASSERT_NE(before.find("user:nobody:rw-"), std::string::npos) << before;
    ASSERT_NE(before.find("group::r--"), std::string::npos) << before;
    ASSERT_NE(before.find("user.origin=\"kept\""), std::string::npos) << before;

    ProgramRun r = run({"-p", "t", "-i"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pathLine + "Updated: t/a.py\n");
    EXPECT_EQ(readFile(file), "#a\n");
    EXPECT_EQ(permissionsOf(file), before);

    // A destination that exists in the output folder is taken after the same way.
    const std::string dest = dir / "out/t/a.py";
    writeFile(dest, "earlier\n");
    ::chmod(dest.c_str(), 0600);
    ASSERT_EQ(runCommand("setfacl", {"-m", "g:nogroup:r--", dest}, "/").status, 0);
    ASSERT_EQ(runCommand("setfattr", {"-n", "user.origin", "-v", "destination", dest}, "/").status, 0);
    const std::string destBefore = permissionsOf(dest);
    ProgramRun out = run({"-p", "t", "-o", "out"});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(readFile(dest), "##a\n");
    EXPECT_EQ(permissionsOf(dest), destBefore);
}

// Each case: the files of a target folder, links among them; the dry run lists as many files as
// the run in place writes, and the same ones.
TEST_F(Safety, ADryRunListsExactlyTheFilesARunInPlaceWrites) {
    struct Case {
        std::string what;
        std::vector<std::string> tree;  // for makeTree
        std::vector<std::pair<std::string, std::string>> hardLinks;
        size_t written;
    };
    const Case cases[] = {
        {"a link to a file beside it", {"a.py", "b.py->a.py"}, {}, 1},
        {"a link to the folder beside it", {"real/a.py", "alias->real"}, {}, 1},
        {"two links to one file", {"data/a.txt", "one.py->data/a.txt", "two.py->data/a.txt"}, {}, 1},
        {"a link to a link", {"a.py", "b.py->a.py", "c.py->b.py"}, {}, 1},
        {"two hard links: two names, each rewritten", {"a.py"}, {{"a.py", "hard.py"}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines[2];
        std::vector<std::string> reached[2];
        for (int real = 0; real < 2; ++real) {
            fs::remove_all(dir / "src");
            makeTree(dir / "src", c.tree, "x\n");
            for (const auto& [file, link] : c.hardLinks) {
                fs::create_hard_link(dir / ("src/" + file), dir / ("src/" + link));
            }
            ProgramRun r = run({"-p", "src", real ? "-i" : "-d"});
            EXPECT_EQ(r.status, 0) << r.err;
            const std::string prefix = real ? "Updated: " : "Plan: update ";
            for (const std::string& line : sortedLines(r.out)) {
                if (!line.starts_with(prefix)) continue;
                lines[real].push_back(line.substr(prefix.size()));
                reached[real].push_back(fs::weakly_canonical(dir / line.substr(prefix.size())).string());
            }
        }
        EXPECT_EQ(lines[0].size(), c.written);
        EXPECT_EQ(lines[1].size(), c.written);
        EXPECT_EQ(sorted(reached[0]), sorted(reached[1]));
    }
}

// Whatever the signal, the run ends at once and cleanly: every file put in place has its line,
// every other file is as it was, no temporary file is left, the clone folder goes.
TEST_F(Safety, ASignalEndsTheRunCleanly) {
    isolateGit(dir / "home");
    const std::string work = dir / "work";
    const std::string repo = dir / "rules.git";
    git({"init", "-q", "-b", "main", dir / "rules.work"}, dir.path());
    // Rules that each rewrite every line: the run works a while on every file.
    const std::vector<std::string> words = {"line", "row", "entry", "item", "record", "unit", "piece", "done"};
    std::string rules = "ruleset {\n";
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        rules += "    regex `(?m)^" + words[i] + " (\\d+)$` \"" + words[i + 1] + " $1\"\n";
    }
    writeFile(dir / "rules.work/0-1.sdl", rules + "}\n");
    commitAll(dir / "rules.work", "rules");
    git({"clone", "-q", "--bare", dir / "rules.work", repo}, dir.path());
    // Enough work that the run is still busy, for seconds, when the signal comes after its
    // first line.
    std::string text;
    for (int line = 0; line < 20000; ++line) text += "line " + std::to_string(line) + "\n";
    constexpr int kFiles = 80;
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (const int signalNumber : signals) {
        SCOPED_TRACE(signalNumber);
        fs::remove_all(work);
        for (int i = 0; i < kFiles; ++i) writeFile(work + "/src/f" + std::to_string(i) + ".py", text);
        StartedProgram program(VARNOLT_BINARY, {"--rules-repo", repo, "-f", "0", "-t", "1", "-p", "src", "-i"}, work,
                               {{"TMPDIR", work + "/tmp"}});
        ASSERT_TRUE(program.waitForLine("Updated: "));
        program.sendSignal(signalNumber);
        const ProgramRun r = program.finish();
        EXPECT_EQ(r.status, 128 + signalNumber);
        EXPECT_EQ(r.err, "varnolt: interrupted\n");
        std::set<std::string> listed;
        for (const std::string& line : sortedLines(r.out)) {
            if (line.starts_with("Updated: ")) listed.insert(line.substr(9));
        }
        EXPECT_GE(listed.size(), 1u);
        EXPECT_LT(listed.size(), static_cast<size_t>(kFiles)) << "the run was over before the signal came";
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "src/f" + std::to_string(i) + ".py";
            EXPECT_EQ(readFile(work + "/" + name) != text, listed.count(name) == 1) << name;
        }
        EXPECT_EQ(namesIn(work), std::set<std::string>{"src"}) << "the clone folder is removed";
        for (const auto& entry : fs::recursive_directory_iterator(work)) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".varnolt")) << entry.path();
        }
    }
}

// A signal while a child program runs stops it: the run does not wait for it to end.
TEST_F(Safety, ASignalStopsAChildProgram) {
    isolateGit(dir / "home");
    const ProxyFreeEnvironment noProxy;
    // A server that takes the connection and never answers: git waits until it is stopped.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/rules.git";
    StartedProgram program(VARNOLT_BINARY, {"--rules-repo", url, "-f", "0", "-t", "1", "-p", "src"}, dir.path(),
                           {{"TMPDIR", dir / "tmp"}});
    pollfd incoming{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&incoming, 1, 30000), 1) << "git never came";
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const auto start = std::chrono::steady_clock::now();
    program.sendSignal(SIGTERM);
    const ProgramRun r = program.finish();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(r.status, 143);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "varnolt: interrupted\n");
    if (connection >= 0) ::close(connection);
    ::close(listener);
}

TEST_F(Safety, ANameThatIsNotTextIsAFailureInEveryWalk) {
    writeFile(dir / "t/caf\xE9.py", "a\n");
    // A rules root with its own "rules" folder is listed to choose between the two.
    writeFile(dir / "root/rules/0-1.sdl", "ruleset {\n}\n");
    writeFile(dir / "root/\xFF\x1B", "");
    writeFile(dir / "walked/0-1.sdl", "ruleset {\n}\n");
    writeFile(dir / "walked/old/\xC0\xAF.sdl", "");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"-p", "t", "-i"}, "varnolt: cannot list folder 't': the name caf\\xE9.py is not valid UTF-8\n"},
        {{"-R", "root", "-p", "t"}, "varnolt: cannot list folder 'root': the name \\xFF\\x1B is not valid UTF-8\n"},
        {{"-R", "walked", "-p", "t"},
         "varnolt: cannot list folder 'walked/old': the name \\xC0\\xAF.sdl is not valid UTF-8\n"},
    };
    for (const Case& c : cases) {
        ProgramRun r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out.find("update"), std::string::npos) << r.out;
    }
    EXPECT_EQ(readFile(dir / "t/caf\xE9.py"), "a\n");
}

}  // namespace
}  // namespace varnolt::test
