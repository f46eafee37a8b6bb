// Whole runs that take their rules from a git repository: the clone serves as the rules root,
// and every end of the run leaves the working folder as it should be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "system/md5.hpp"
#include "system/paths.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/zip_writer.hpp"

namespace varnolt::test {
namespace {

namespace fs = std::filesystem;

const std::string cloneFolder = ".varnolt-rules-tmp";
const std::string failureLine = "Failed to clone rules repository.\n";

using Files = std::vector<std::pair<std::string, std::string>>;

// A bare repository at `bare` whose "main" holds `mainFiles`; each further branch starts from
// main and writes its own files over it. `symlinks` (name, target) are committed on main.
struct Branch {
    std::string name;
    Files files;
};
void makeRepository(const std::string& bare, const Files& mainFiles, const std::vector<Branch>& branches = {},
                    const Files& symlinks = {}) {
    const std::string work = bare + ".work";
    git({"init", "-q", "-b", "main", work}, ".");
    for (const auto& [name, content] : mainFiles) writeFile(work + "/" + name, content);
    for (const auto& [name, target] : symlinks) fs::create_symlink(target, work + "/" + name);
    commitAll(work, "main");
    for (const Branch& branch : branches) {
        git({"checkout", "-q", "-b", branch.name, "main"}, work);
        for (const auto& [name, content] : branch.files) writeFile(work + "/" + name, content);
        commitAll(work, branch.name);
    }
    git({"clone", "-q", "--bare", work, bare}, ".");
}

std::string ruleFile(const std::string& kind, const std::string& pattern, const std::string& replacement) {
    return "ruleset {\n    " + kind + " `" + pattern + "` \"" + replacement + "\"\n}\n";
}

// Each test runs the program in a working folder of its own; git, in the test and in the
// program, sees a configuration of the test's own and nothing of the machine's.
class RulesRepoRun : public ::testing::Test {
protected:
    void SetUp() override {
        isolateGit(dir / "home");
        makeFolders(work);
        // The rules folder of the working folder, which a clone must replace.
        writeFile(work + "/rules/5.15-6.0.sdl", ruleFile("replace", "old_call", "local_call"));
        writeFile(work + "/src/a.py", "old_call()\n");
        makeRepository(repo,
                       {{"5.15-6.0.sdl", ruleFile("replace", "old_call", "main_call")},
                        {"rules/9-10.sdl", ruleFile("replace", "x", "y")}},
                       {{"v6", {{"5.15-6.0.sdl", ruleFile("regex", "old_(\\w+)", "new_$1")}}}});
    }

    ProgramRun run(const std::vector<std::string>& args) { return runVarnolt(args, work); }
    bool cloneLeft() const { return pathExists(work + "/" + cloneFolder); }

    TempDir dir;
    const std::string work = dir / "work";
    // A repository folder whose path holds blanks, quotes and characters a shell would read.
    const std::string repo = dir / "rules repo 'q' \"x\" $(touch pwned);&.git";
    const std::string pathLine = "Migration path: 5.15 -> 6.0 using [\"" + cloneFolder + "/5.15-6.0.sdl\"]\n";
};

TEST_F(RulesRepoRun, TheClonedBranchServesAsTheRulesRootAndIsRemovedAfterwards) {
    const std::pair<std::string, std::string> cases[] = {
        {"main", "main_call()\n"},
        {"v6", "new_call()\n"},
    };
    for (const auto& [branch, rewritten] : cases) {
        SCOPED_TRACE(branch);
        writeFile(work + "/src/a.py", "old_call()\n");
        ProgramRun r = run({"--rules-repo", repo, "--rules-repo-branch", branch, "-f", "5.15", "-t", "6.0", "-p",
                            "src", "-i"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, pathLine + "Updated: src/a.py\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(readFile(work + "/src/a.py"), rewritten);
        EXPECT_FALSE(cloneLeft());
    }
    EXPECT_FALSE(pathExists(work + "/pwned"));
}

TEST_F(RulesRepoRun, EveryReturnAfterACloneRemovesIt) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        // The clone is the root as it is: its "rules" sub-folder is not chosen.
        {{"-f", "1", "-t", "9"}, "No rules found for code from 1 to 9 in " + cloneFolder + "\n"},
        {{"-f", "5.15", "-t", "6.0", "-p", "nope"}, pathLine + "Path does not exist: nope\n"},
        {{"-D", "filesystem"}, "Error: --to (context) required.\n"},
    };
    for (const auto& [args, out] : cases) {
        std::vector<std::string> all{"--rules-repo", repo};
        all.insert(all.end(), args.begin(), args.end());
        ProgramRun r = run(all);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(cloneLeft()) << out;
    }
}

TEST_F(RulesRepoRun, AFailureThatEndsTheRunAfterACloneRemovesIt) {
    const std::string badRegex = dir / "bad-regex.git";
    makeRepository(badRegex, {{"5.15-6.0.sdl", ruleFile("regex", "old_(", "x")}});
    writeFile(work + "/src/latin1.py", "caf\xE9\n");
    const std::vector<std::string> chain = {"-f", "5.15", "-t", "6.0"};
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--rules-repo", badRegex, "-p", "src/a.py"}, "old_("},
        {{"--rules-repo", repo, "-p", "src/latin1.py"}, "Invalid UTF-8 sequence"},
    };
    for (const auto& [args, message] : cases) {
        std::vector<std::string> all = chain;
        all.insert(all.end(), args.begin(), args.end());
        ProgramRun r = run(all);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, pathLine);
        EXPECT_EQ(r.err.rfind("varnolt: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_FALSE(cloneLeft()) << r.err;
    }
    EXPECT_EQ(readFile(work + "/src/a.py"), "old_call()\n");
}

TEST_F(RulesRepoRun, AFailedCloneEndsTheRunAndLeavesWhatGitLeft) {
    // A commit holding a folder named ".git": git fetches it, refuses to check it out, fails
    // and leaves its clone folder behind.
    const std::string bad = dir / "bad.git";
    git({"init", "-q", "--bare", bad}, ".");
    writeFile(dir / "tree.sh",
              "set -e\n"
              "b=$(echo x | git hash-object -w --stdin)\n"
              "t=$(printf '100644 blob %s\\tconfig\\n' \"$b\" | git mktree)\n"
              "top=$(printf '040000 tree %s\\t.git\\n100644 blob %s\\t5.15-6.0.sdl\\n' \"$t\" \"$b\" | git mktree)\n"
              "c=$(git -c user.name=Test -c user.email=test@example.invalid commit-tree -m bad \"$top\")\n"
              "git update-ref refs/heads/main \"$c\"\n");
    shell("sh ../tree.sh", bad);

    const std::vector<std::string> chain = {"-f", "5.15", "-t", "6.0", "-p", "src", "-i"};
    struct Case {
        std::vector<std::string> repoArgs;
        bool left;
    };
    const Case cases[] = {
        {{"--rules-repo", repo, "--rules-repo-branch", "no-such-branch"}, false},
        {{"--rules-repo", "--upload-pack=touch pwned"}, false},
        {{"--rules-repo", dir / "missing.git"}, false},
        {{"--rules-repo", "file://" + bad}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.repoArgs[1]);
        std::vector<std::string> all = c.repoArgs;
        all.insert(all.end(), chain.begin(), chain.end());
        ProgramRun r = run(all);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, failureLine);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(cloneLeft(), c.left);
    }
    EXPECT_TRUE(isFolder(work + "/" + cloneFolder + "/.git"));
    EXPECT_FALSE(pathExists(work + "/pwned"));
    EXPECT_EQ(readFile(work + "/src/a.py"), "old_call()\n");

    // The next run with a repository clears what the failed one left.
    ProgramRun next = run({"--rules-repo", repo, "-f", "5.15", "-t", "6.0", "-p", "src"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.out, pathLine + "Plan: update src/a.py\n");
    EXPECT_FALSE(cloneLeft());
}

TEST_F(RulesRepoRun, AStaleCloneFolderIsReplacedAndAStaleFileIsLeftInPlace) {
    writeFile(work + "/" + cloneFolder + "/5.15-6.0.sdl", ruleFile("replace", "old_call", "stale_call"));
    writeFile(work + "/" + cloneFolder + "/deep/er/4-5.sdl", "");
    ProgramRun r = run({"--rules-repo", repo, "-f", "5.15", "-t", "6.0", "-p", "src", "-i"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pathLine + "Updated: src/a.py\n");
    EXPECT_EQ(readFile(work + "/src/a.py"), "main_call()\n");
    EXPECT_FALSE(cloneLeft());

    writeFile(work + "/" + cloneFolder, "not a folder");
    ProgramRun blocked = run({"--rules-repo", repo, "-f", "5.15", "-t", "6.0", "-p", "src"});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.out, failureLine);
    EXPECT_EQ(readFile(work + "/" + cloneFolder), "not a folder");
}

TEST_F(RulesRepoRun, WithoutARepositoryAnOldCloneFolderStays) {
    writeFile(work + "/" + cloneFolder + "/5.15-6.0.sdl", "");
    ProgramRun r = run({"-f", "5.15", "-t", "6.0", "-p", "src"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Migration path: 5.15 -> 6.0 using [\"rules/5.15-6.0.sdl\"]\nPlan: update src/a.py\n");
    EXPECT_TRUE(pathExists(work + "/" + cloneFolder + "/5.15-6.0.sdl"));
}

TEST_F(RulesRepoRun, AClonesLinksStayInsideItOrTheCloneIsRefusedAndRemoved) {
    // A link that stays inside the clone is a rule file like any other.
    const std::string inside = dir / "inside.git";
    makeRepository(inside, {{"rules/real.sdl", ruleFile("replace", "old_call", "main_call")}}, {},
                   {{"5.15-6.0.sdl", "rules/real.sdl"}});
    ProgramRun good = run({"--rules-repo", inside, "-f", "5.15", "-t", "6.0", "-p", "src"});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.out, pathLine + "Plan: update src/a.py\n");
    EXPECT_FALSE(cloneLeft());

    // One that leads outside, to a folder or to what no rule file may be, refuses the clone;
    // the clone folder is removed, its links as links, and what they point to survives.
    writeFile(dir / "outside/keep.txt", "keep");
    const std::pair<std::string, std::string> links[] = {
        {"outside-link", dir / "outside"}, {"5.15-6.0.sdl", "/dev/zero"}, {"5.15-6.0.sdl", "/dev/stdin"},
        {"5.15-6.0.sdl", "../../outside/keep.txt"}};
    for (size_t i = 0; i < std::size(links); ++i) {
        const auto& [name, target] = links[i];
        SCOPED_TRACE(target);
        const std::string linked = dir / ("linked" + std::to_string(i) + ".git");
        Files files = {{"rules/keep.sdl", ruleFile("replace", "old_call", "main_call")}};
        if (name != "5.15-6.0.sdl") files.push_back({"5.15-6.0.sdl", ruleFile("replace", "old_call", "main_call")});
        makeRepository(linked, files, {}, {{name, target}});
        ProgramRun r = run({"--rules-repo", linked, "-f", "5.15", "-t", "6.0", "-p", "src"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "varnolt: refused the rules repository: '" + name +
                             "' in the clone folder is a link that leads outside the clone folder\n");
        EXPECT_FALSE(cloneLeft());
        EXPECT_EQ(readFile(dir / "outside/keep.txt"), "keep");
    }
}

TEST_F(RulesRepoRun, AWalkOverTheWorkingFolderMeetsTheClonesFiles) {
    const std::string withCode = dir / "with-code.git";
    makeRepository(withCode, {{"5.15-6.0.sdl", ruleFile("replace", "old_call", "main_call")},
                              {"examples/use.py", "old_call()\n"},
                              {"examples/same.py", "kept()\n"}});
    ProgramRun r = run({"--rules-repo", withCode, "-f", "5.15", "-t", "6.0", "-e", ".py"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(pathLine, 0), 0u) << r.out;
    EXPECT_EQ(sortedLines(r.out.substr(pathLine.size())),
              (std::vector<std::string>{"Plan: update ./" + cloneFolder + "/examples/use.py",
                                        "Plan: update ./src/a.py"}));
    EXPECT_FALSE(cloneLeft());
}

TEST_F(RulesRepoRun, TheArchiveStepsRunFirstAndTheirFailureComesBeforeAnyClone) {
    // The archive is unpacked into the cache, then the clone takes its place as the root.
    writeZip(work + "/pack.zip", {{"5.15-6.0.sdl", ruleFile("replace", "old_call", "zip_call"), 8}});
    ProgramRun r = run({"-R", "pack.zip", "--rules-repo", repo, "-f", "5.15", "-t", "6.0", "-p", "src", "-i"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pathLine + "Updated: src/a.py\n");
    EXPECT_EQ(readFile(work + "/src/a.py"), "main_call()\n");
    EXPECT_TRUE(pathExists(work + "/tmp/varnolt-engine-cache/" + md5Hex("pack.zip") + "/5.15-6.0.sdl"));
    EXPECT_FALSE(cloneLeft());

    // A failed unpacking ends the run: no clone, and a clone folder already there stays.
    writeFile(work + "/broken.tgz", "not gzip data");
    writeFile(work + "/" + cloneFolder + "/stale.sdl", "");
    ProgramRun failed = run({"-R", "broken.tgz", "--rules-repo", repo, "-f", "5.15", "-t", "6.0", "-p", "src"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "Error extracting archive.\n");
    EXPECT_TRUE(pathExists(work + "/" + cloneFolder + "/stale.sdl"));
    EXPECT_FALSE(pathExists(work + "/" + cloneFolder + "/5.15-6.0.sdl"));
}

}  // namespace
}  // namespace varnolt::test
