/*
 * Tests cloneRulesRepo and removeCloneFolder against bare repositories built with git, a local
 * HTTP server that never answers, and an interruption signal. Every test runs in RulesRepoTest,
 * which gives git an isolated configuration and moves into a fresh working folder, so the relative
 * cloneDir always lands inside the test's own folder. The fixture's clone helper turns the step's
 * outcome into a success flag and a failure line, and checks that nothing was printed. Branch and
 * repository texts full of shell syntax are checked by looking for the "pwned" file that a run
 * command would have made. The interruption test installs process-wide handlers, so it stays last.
 */
#include "app/rules_repo.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "system/paths.hpp"
#include "system/interruption.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/test_support.hpp"
#include "text/failure.hpp"

namespace varnolt::test {
namespace {

namespace fs = std::filesystem;

// The one line every failed clone reports, whatever made it fail.
const std::string failureLine = "Failed to clone rules repository.";

// A bare repository at `bare`: "main" has two commits, so a shallow clone is told from a full
// one; every branch holds "branch.txt" naming the branch.
void makeRepository(const std::string& bare, const std::vector<std::string>& otherBranches = {}) {
    // Commits are made in a work copy beside the bare path, then cloned bare, so the bare
    // repository has all the branches.
    const std::string work = bare + ".work";
    git({"init", "-q", "-b", "main", work}, ".");
    writeFile(work + "/first.txt", "first\n");
    commitAll(work, "first");
    writeFile(work + "/branch.txt", "main");
    commitAll(work, "second");
    for (const std::string& branch : otherBranches) {
        git({"checkout", "-q", "-b", branch, "main"}, work);
        writeFile(work + "/branch.txt", branch);
        commitAll(work, "on " + branch);
    }
    git({"clone", "-q", "--bare", work, bare}, ".");
}

// A repository whose only commit holds a folder named ".git": git fetches it, then refuses to
// check it out and ends with a failure, leaving the clone folder behind.
void makeUncheckoutableRepository(const std::string& bare) {
    git({"init", "-q", "--bare", bare}, ".");
    // The tree is assembled with git plumbing commands rather than from a work tree. The script is
    // written beside the bare folder, not inside it.
    writeFile(bare + "/../tree.sh",
              "set -e\n"
              "b=$(echo x | git hash-object -w --stdin)\n"
              "t=$(printf '100644 blob %s\\tconfig\\n' \"$b\" | git mktree)\n"
              "top=$(printf '040000 tree %s\\t.git\\n100644 blob %s\\trules.sdl\\n' \"$t\" \"$b\" | git mktree)\n"
              "c=$(git -c user.name=Test -c user.email=test@example.invalid commit-tree -m bad \"$top\")\n"
              "git update-ref refs/heads/main \"$c\"\n");
    shell("sh ../tree.sh", bare);
}

// Returns git's raw output, trailing newline included, so callers compare with "1\n".
std::string revisionCount(const std::string& clone) {
    ProgramRun run = runCommand("git", {"rev-list", "--count", "HEAD"}, clone);
    return run.out;
}

// Each test works in a folder of its own, the clone folder being relative to the working
// folder; git sees a configuration of the test's own and nothing of the machine's.
class RulesRepoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Git is isolated before anything else runs it. inWork is filled only after the folder
        // exists, and it ends with the fixture, restoring the previous working folder.
        isolateGit(dir / "home");
        makeFolders(work);
        inWork.emplace(work);
    }

    // Runs the clone; hands back whether it succeeded and the line of its failure. The step
    // itself prints nothing, whatever the outcome.
    std::pair<bool, std::string> clone(const std::string& repo, const std::string& branch) {
        CoutCapture out;
        std::string failure;
        try {
            cloneRulesRepo(repo, branch);
        } catch (const Failure& f) {
            EXPECT_EQ(f.stream(), Failure::Stream::Output);
            failure = f.what();
        }
        EXPECT_EQ(out.text(), "");
        // Success is judged only by the failure line being empty.
        return {failure.empty(), failure};
    }

    TempDir dir;
    const std::string work = dir / "work";
    std::optional<ScopedWorkingFolder> inWork;
};

TEST_F(RulesRepoTest, ClonesOneBranchShallowlyWithEveryTextAsOneArgument) {
    // Quotes, $(...), backticks, ${IFS}, ;, & and | would create a "pwned" file if any part
    // reached a shell. The last two checks of this test look for that file in both folders.
    const std::string oddBranch = "it's-\"6.0\"-$(touch${IFS}pwned);&|`touch${IFS}pwned`";
    const std::string oddFolder = dir / "rules 'repo' \"x\" $(touch pwned) ; & | `touch pwned`.git";
    makeRepository(dir / "plain.git", {"release/6.0"});
    makeRepository(oddFolder, {oddBranch});
    // A repository text that begins with "-" names a repository, not an option of git.
    makeRepository(work + "/-rules.git");

    struct Case {
        std::string repo, branch;
        bool shallow;  // git clones a plain local path in full, an address one commit deep
    };
    const std::vector<Case> cases = {
        {"file://" + dir / "plain.git", "main", true},
        {dir / "plain.git", "release/6.0", false},
        {oddFolder, oddBranch, false},
        {"-rules.git", "main", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.repo + " @ " + c.branch);
        auto [ok, failure] = clone(c.repo, c.branch);
        EXPECT_TRUE(ok);
        EXPECT_EQ(failure, "");
        EXPECT_EQ(readFile(std::string(cloneDir) + "/branch.txt"), c.branch);
        if (c.shallow) {
            EXPECT_EQ(revisionCount(cloneDir), "1\n");
        }
        // Each case starts without a clone folder, and the removal is checked on a real clone.
        removeCloneFolder();
        EXPECT_FALSE(pathExists(cloneDir));
    }
    EXPECT_FALSE(pathExists("pwned"));
    EXPECT_FALSE(pathExists(dir / "pwned"));
}

TEST_F(RulesRepoTest, AFailedCloneFailsWithItsLineAndRunsNothingElse) {
    makeRepository(dir / "plain.git");
    const std::string plain = dir / "plain.git";
    // A missing branch, a missing repository, texts that look like git options, texts with shell
    // syntax and an empty branch must all end with the same line and leave no clone folder.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {plain, "no-such-branch"},
        {dir / "missing.git", "main"},
        {"--upload-pack=touch pwned", "main"},
        {"-", "main"},
        {plain, "--upload-pack=touch pwned"},
        {"missing;touch pwned", "main"},
        {"$(touch pwned)", "main"},
        {plain, ""},
    };
    for (const auto& [repo, branch] : cases) {
        SCOPED_TRACE(repo + " @ " + branch);
        auto [ok, failure] = clone(repo, branch);
        EXPECT_FALSE(ok);
        EXPECT_EQ(failure, failureLine);
        EXPECT_FALSE(pathExists(cloneDir));
    }
    EXPECT_FALSE(pathExists("pwned"));
}

TEST_F(RulesRepoTest, GitThatCannotBeStartedIsAFailedClone) {
    makeRepository(dir / "plain.git");
    makeFolders(dir / "empty-bin");
    ScopedEnvironment env;
    // With PATH naming an empty folder, git cannot be found; this still yields the ordinary
    // failure line rather than some other error.
    env.set("PATH", dir / "empty-bin");
    auto [ok, failure] = clone(dir / "plain.git", "main");
    EXPECT_FALSE(ok);
    EXPECT_EQ(failure, failureLine);
}

TEST_F(RulesRepoTest, WhatAFailedCloneLeavesStaysUntilTheNextClone) {
    makeUncheckoutableRepository(dir / "bad.git");
    makeRepository(dir / "good.git");

    auto [ok, failure] = clone("file://" + dir / "bad.git", "main");
    EXPECT_FALSE(ok);
    EXPECT_EQ(failure, failureLine);
    // The fetched .git folder shows the clone folder was left behind after the failed checkout.
    EXPECT_TRUE(isFolder(std::string(cloneDir) + "/.git"));

    auto [okAgain, failureAgain] = clone(dir / "good.git", "main");
    EXPECT_TRUE(okAgain);
    EXPECT_EQ(failureAgain, "");
    EXPECT_EQ(readFile(std::string(cloneDir) + "/branch.txt"), "main");
    // The bad repository's rules.sdl is gone, so the second clone replaced the leftover folder
    // instead of merging into it.
    EXPECT_FALSE(pathExists(std::string(cloneDir) + "/rules.sdl"));
}

TEST_F(RulesRepoTest, AStaleFolderIsClearedButAStaleFileIsLeftForGitToRefuse) {
    makeRepository(dir / "good.git");
    // Deep and hidden stale entries in an existing clone folder are cleared before cloning. A
    // plain file at cloneDir is kept with its content, and the clone then fails.
    writeFile(std::string(cloneDir) + "/old/deep/stale.sdl", "stale");
    writeFile(std::string(cloneDir) + "/.hidden", "stale");
    auto [ok, failure] = clone(dir / "good.git", "main");
    EXPECT_TRUE(ok);
    EXPECT_EQ(failure, "");
    EXPECT_FALSE(pathExists(std::string(cloneDir) + "/old"));
    EXPECT_FALSE(pathExists(std::string(cloneDir) + "/.hidden"));
    EXPECT_EQ(readFile(std::string(cloneDir) + "/branch.txt"), "main");

    removeCloneFolder();
    writeFile(cloneDir, "a file, not a folder");
    auto [okFile, failureFile] = clone(dir / "good.git", "main");
    EXPECT_FALSE(okFile);
    EXPECT_EQ(failureFile, failureLine);
    EXPECT_EQ(readFile(cloneDir), "a file, not a folder");
}

TEST_F(RulesRepoTest, RemovalTakesTheFolderAndItsLinksButNothingTheyPointTo) {
    writeFile(dir / "outside/keep.sdl", "keep");
    writeFile(dir / "outside-file.txt", "keep");
    writeFile(std::string(cloneDir) + "/a/b/c.sdl", "x");
    writeFile(std::string(cloneDir) + "/.git/HEAD", "x");
    // Links to folders at two depths, a link to a file and a dangling link. Removal must delete
    // the links themselves without following them, so the outside files keep their content.
    fs::create_directory_symlink(dir / "outside", std::string(cloneDir) + "/to-folder");
    fs::create_directory_symlink(dir / "outside", std::string(cloneDir) + "/a/b/deeper-link");
    fs::create_symlink(dir / "outside-file.txt", std::string(cloneDir) + "/to-file");
    fs::create_symlink(dir / "nowhere", std::string(cloneDir) + "/dangling");

    CoutCapture out;
    removeCloneFolder();
    EXPECT_EQ(out.text(), "");
    EXPECT_FALSE(pathExists(cloneDir));
    EXPECT_EQ(readFile(dir / "outside/keep.sdl"), "keep");
    EXPECT_EQ(readFile(dir / "outside-file.txt"), "keep");
}

TEST_F(RulesRepoTest, RemovalLeavesAnEntryOfThatNameThatIsNoFolder) {
    writeFile(dir / "outside/keep.sdl", "keep");
    using Make = void (*)(const std::string& testFolder);
    // The lambdas capture nothing, since they must convert to a plain function pointer, so the
    // test folder is passed in. Whatever each one makes must still exist after removal, or still
    // be absent.
    const std::vector<std::pair<std::string, Make>> cases = {
        {"nothing there", [](const std::string&) {}},
        {"a file", [](const std::string&) { writeFile(cloneDir, "file"); }},
        {"a link to a folder",
         [](const std::string& d) { fs::create_directory_symlink(d + "/outside", cloneDir); }},
        {"a dangling link", [](const std::string& d) { fs::create_symlink(d + "/nowhere", cloneDir); }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        make(dir.path());
        const bool existed = pathExists(cloneDir);
        CoutCapture out;
        removeCloneFolder();
        EXPECT_EQ(out.text(), "");
        EXPECT_EQ(pathExists(cloneDir), existed);
        std::error_code ec;
        // Clears the entry before the next case. The error_code form keeps the "nothing there"
        // case from throwing.
        fs::remove(cloneDir, ec);
    }
    EXPECT_EQ(readFile(dir / "outside/keep.sdl"), "keep");
}

// git reports the settings it started with in its trace; the run's own settings for them are
// replaced, so that no environment lets a stalled server hold the clone for ever.
TEST_F(RulesRepoTest, GitIsGivenItsLowSpeedSettings) {
    makeRepository(dir / "plain.git");
    ScopedEnvironment env;
    // Git writes a trace2 event file that lists the named environment variables with the values
    // git started with.
    env.set("GIT_TRACE2_EVENT", dir / "trace.json");
    env.set("GIT_TRACE2_ENV_VARS", "GIT_HTTP_LOW_SPEED_LIMIT,GIT_HTTP_LOW_SPEED_TIME");
    // A caller-set 0 must not reach git; the trace has to show 1000 and 120 and never 0.
    env.set("GIT_HTTP_LOW_SPEED_LIMIT", "0");
    auto [ok, failure] = clone("file://" + dir / "plain.git", "main");
    ASSERT_TRUE(ok) << failure;
    const std::string trace = readFile(dir / "trace.json");
    EXPECT_NE(trace.find("\"param\":\"GIT_HTTP_LOW_SPEED_LIMIT\",\"value\":\"1000\""), std::string::npos) << trace;
    EXPECT_NE(trace.find("\"param\":\"GIT_HTTP_LOW_SPEED_TIME\",\"value\":\"120\""), std::string::npos) << trace;
    EXPECT_EQ(trace.find("\"param\":\"GIT_HTTP_LOW_SPEED_LIMIT\",\"value\":\"0\""), std::string::npos);
}

// Last in this file: the interruption stays noted for the rest of the process.
TEST_F(RulesRepoTest, AnInterruptedCloneStopsGitAndLeavesNoCloneFolder) {
    // A server that takes the request and never answers.
    ProxyFreeEnvironment noProxy;
    HttpServer server;
    HttpResponse silence;
    // The server takes the refs request and never replies, so git stays blocked on its first
    // request.
    silence.neverAnswers = true;
    server.serve("/rules.git/info/refs?service=git-upload-pack", silence);
    // Handlers are installed before the thread can raise, so SIGTERM becomes an Interrupted
    // exception instead of ending the process.
    installInterruptionHandlers();
    std::thread interrupter([] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // The signal arrives after one second, while git is waiting on the server.
        std::raise(SIGTERM);
    });
    const auto start = std::chrono::steady_clock::now();
    try {
        cloneRulesRepo(server.url("/rules.git"), "main");
        ADD_FAILURE() << "no interruption";
    } catch (const Interrupted& interrupted) {
        EXPECT_EQ(interrupted.signalNumber(), SIGTERM);
    }
    interrupter.join();
    // Ten seconds is well under the 120-second low-speed time, so git was stopped by the
    // interruption, not by a timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(pathExists(cloneDir));
    ASSERT_EQ(server.requests().size(), 1u);  // git had asked, and was waiting
}

}  // namespace
}  // namespace varnolt::test
