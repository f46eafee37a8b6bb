// The whole run over a local rules folder: rule-set selection, loading, the target walk and
// the three ways of treating a changed file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "system/paths.hpp"
#include "tests/support/test_support.hpp"

namespace varnolt::test {
namespace {

namespace fs = std::filesystem;

// Two rule files form the chain 1 -> 2 -> 3. The first turns old_call into mid_call, and the
// second's regex turns mid_X into new_X, so old_call() ends as new_call(). same.py holds nothing
// either rule matches. notes.txt holds matching text but is expected to stay as it is.
class MainRoad : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(dir / "rules/1-2.sdl", "ruleset {\n    replace \"old_call\" \"mid_call\"\n}\n");
        writeFile(dir / "rules/2-3.sdl", "ruleset {\n    regex `mid_(\\w+)` \"new_$1\"\n}\n");
        writeFile(dir / "src/a.py", "old_call()\n");
        writeFile(dir / "src/same.py", "untouched()\n");
        writeFile(dir / "src/notes.txt", "old_call()\n");
    }
    // The program runs in the temporary folder, so the relative paths src and rules resolve there,
    // and rules is the folder the messages name when no -R is given.
    ProgramRun run(const std::vector<std::string>& args) { return runVarnolt(args, dir.path()); }

    TempDir dir;
    const std::vector<std::string> chain = {"-f", "1", "-t", "3"};
    // The first line of standard output for any run over the 1 -> 3 chain.
    const std::string pathLine = "Migration path: 1 -> 3 using [\"rules/1-2.sdl\", \"rules/2-3.sdl\"]\n";
};

// Copies the left list and appends the right, so argument lists can be joined inline.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(MainRoad, DryRunReportsChangedFilesAndWritesNothing) {
    // With no -i or -o, the run only plans.
    ProgramRun r = run(chain + std::vector<std::string>{"-p", "src"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pathLine + "Plan: update src/a.py\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(dir / "src/a.py"), "old_call()\n");
}

TEST_F(MainRoad, InPlaceRewritesThroughTheChainAndKeepsPermissions) {
    ::chmod((dir / "src/a.py").c_str(), 0640);
    struct stat before {};
    ::stat((dir / "src/same.py").c_str(), &before);
    // Each argument list writes in place. "-i -d" shows that -d does not stop the write when -i is
    // given.
    for (const auto& mode : std::vector<std::vector<std::string>>{{"-i"}, {"--dry-run=false"}, {"-i", "-d"}}) {
        writeFile(dir / "src/a.py", "old_call()\n");
        ::chmod((dir / "src/a.py").c_str(), 0640);
        ProgramRun r = run(chain + mode + std::vector<std::string>{"-p", "src/"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, pathLine + "Updated: src/a.py\n");
        EXPECT_EQ(readFile(dir / "src/a.py"), "new_call()\n");
        struct stat st {};
        ::stat((dir / "src/a.py").c_str(), &st);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
    struct stat after {};
    ::stat((dir / "src/same.py").c_str(), &after);
    // A rewrite replaces the file with a new one and a new inode, so an equal inode shows same.py
    // was left alone.
    EXPECT_EQ(before.st_ino, after.st_ino) << "an unchanged file is never rewritten";
    EXPECT_EQ(readFile(dir / "src/notes.txt"), "old_call()\n");
    for (const auto& entry : fs::directory_iterator(dir / "src")) {
        // rfind with position 0 is a prefix test; no temporary file named .varnolt... may remain
        // beside the targets.
        EXPECT_EQ(entry.path().filename().string().rfind(".varnolt", 0), std::string::npos) << entry.path();
    }
}

TEST_F(MainRoad, OutputFolderLayout) {
    const std::string abs = dir / "src";
    struct Case {
        std::vector<std::string> args;
        std::string updated;  // the destination printed and written
    };
    // A relative target keeps its path, "./" included, below the output folder. An absolute target
    // keeps only what lies below it. With abs + "/a.py" only the name "a.py" is kept, and -i
    // beside -o still writes to the output folder.
    const Case cases[] = {
        {{"-p", "src", "-o", "out"}, "out/src/a.py"},
        {{"-p", "./src", "-o", "out/"}, "out/./src/a.py"},
        {{"-p", abs, "-o", "out"}, "out/a.py"},
        {{"-p", "src/a.py", "-o", "out"}, "out/src/a.py"},
        {{"-p", abs + "/a.py", "-o", "out", "-i"}, "out/a.py"},
        {{"-p", "src", "-o", dir / "abs-out"}, dir / "abs-out/src/a.py"},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir / "out");
        ProgramRun r = run(chain + c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, pathLine + "Updated: " + c.updated + "\n");
        // Absolute destinations are read as they are; relative ones are read against the run's
        // folder.
        EXPECT_EQ(readFile(isAbsolutePath(c.updated) ? c.updated : dir / c.updated), "new_call()\n");
        EXPECT_EQ(readFile(dir / "src/a.py"), "old_call()\n");
        EXPECT_FALSE(pathExists(dir / "out/src/same.py"));
    }
}

TEST_F(MainRoad, AnOutputFolderInsideTheTargetIsLeftOutOfTheWalk) {
    // The second round matters. If the walk entered out, it would meet out/./src/a.py and add a
    // second Updated line, ending in out/out.
    for (int round = 0; round < 2; ++round) {
        ProgramRun r = run(chain + std::vector<std::string>{"-p", ".", "-o", "out", "-e", ".py"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, pathLine + "Updated: out/./src/a.py\n");
    }
    EXPECT_FALSE(pathExists(dir / "out/out"));
}

TEST_F(MainRoad, ADestinationOutsideTheOutputFolderIsRefused) {
    writeFile(dir / "work/keep", "");
    // From work, "../src" below "out" gives out/../src/a.py, which leads out of the output folder.
    // The run must refuse before it creates the folder or writes anything.
    ProgramRun r = runVarnolt(std::vector<std::string>{"-R", "../rules", "-p", "../src", "-o", "out"} + chain,
                              dir / "work");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("outside the output folder"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Updated:"), std::string::npos);
    EXPECT_EQ(readFile(dir / "src/a.py"), "old_call()\n");
    EXPECT_FALSE(pathExists(dir / "work/out"));
}

TEST_F(MainRoad, FailuresOfTheRewriteEndTheRun) {
    writeFile(dir / "blocker", "a file where the output folder should be");
    // FF FE begins a UTF-16 byte order mark, and FF FE 00 00 one for UTF-32. E9 is Latin-1 for é
    // and invalid in UTF-8. E2 82 are two of a three-byte UTF-8 sequence cut off by the end.
    writeFile(dir / "one/bom16.py", std::string("\xFF\xFEo\0", 4));
    writeFile(dir / "one/bom32.py", std::string("\xFF\xFE\0\0", 4));
    writeFile(dir / "one/latin1.py", "old_call() # caf\xE9\n");
    writeFile(dir / "one/cut.py", "old_call() \xE2\x82");
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-p", "src", "-o", "blocker"}, "cannot make folder blocker/src"},
        {{"-p", "one/bom16.py"}, "one/bom16.py: UTF-8 requested. BOM is for UTF-16"},
        {{"-p", "one/bom32.py"}, "one/bom32.py: UTF-8 requested. BOM is for UTF-32"},
        {{"-p", "one/latin1.py"}, "Invalid UTF-8 sequence"},
        {{"-p", "one/cut.py"}, "Attempted to decode past the end of a string"},
    };
    for (const auto& [args, message] : cases) {
        ProgramRun r = run(chain + args);
        EXPECT_EQ(r.status, 1) << message;
        // The path line is printed before the failing file is met; the failure itself goes only to
        // standard error.
        EXPECT_EQ(r.out, pathLine);
        EXPECT_EQ(r.err.rfind("varnolt: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
}

TEST_F(MainRoad, AWriteCutShortByTheFileSizeLimitLeavesEverythingAsItWas) {
    // The new text is larger than the limit that the shell sets for the program (in blocks of
    // 512 or 1024 bytes), so its write fails for real.
    const std::string big = "old_call()\n" + std::string(8192, '#') + "\n";
    writeFile(dir / "src/a.py", big);
    const std::string program = std::string("'") + VARNOLT_BINARY + "'";
    const std::pair<std::string, std::string> cases[] = {
        {"-i", "src"},
        {"-o out", "out/src"},
    };
    for (const auto& [mode, written] : cases) {
        // Exceeding ulimit -f raises SIGXFSZ, which ends a process by default. The expected status
        // 1 and "cannot write" line mean the program instead sees the write fail.
        ProgramRun r = runCommand("/bin/sh", {"-c", "ulimit -f 1; exec " + program + " -f 1 -t 3 -p src " + mode},
                                  dir.path(), {{"TMPDIR", dir / "tmp"}});
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_EQ(r.out, pathLine) << mode;
        EXPECT_EQ(r.err.rfind("varnolt: cannot write ", 0), 0u) << r.err;
        // Neither mode may leave a half-written file or a temporary one: the source keeps its
        // bytes, and out/src/a.py does not exist.
        EXPECT_EQ(readFile(dir / "src/a.py"), big);
        for (const auto& entry : fs::directory_iterator(dir / written)) {
            EXPECT_EQ(entry.path().filename().string().rfind(".varnolt", 0), std::string::npos) << entry.path();
        }
        EXPECT_FALSE(pathExists(dir / "out/src/a.py"));
    }
}

TEST_F(MainRoad, ALinkToAFileIsRewrittenAtItsTargetAndStaysALink) {
    fs::create_symlink("a.py", dir / "src/link.py");
    // The link is named as the target and the printed path is the link's, but the new text lands
    // in a.py and link.py is still a link.
    ProgramRun r = run(chain + std::vector<std::string>{"-p", "src/link.py", "-i"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pathLine + "Updated: src/link.py\n");
    EXPECT_TRUE(fs::is_symlink(dir / "src/link.py"));
    EXPECT_EQ(readFile(dir / "src/a.py"), "new_call()\n");
}

// The rule changes the text every time it is applied, so a file treated twice shows it.
TEST_F(MainRoad, AFileMetTwiceInOneWalkIsRewrittenOnce) {
    // The regex puts "#" at the start each time it runs, so a file treated twice would end as
    // "##x".
    writeFile(dir / "rules/0-1.sdl", "ruleset {\n    regex `^` \"#\"\n}\n");
    struct Case {
        std::string what;
        std::vector<std::pair<std::string, std::string>> links;  // (link, what it points to) below the target
        std::string file;                                         // the one file they all reach
    };
    const Case cases[] = {
        {"a link to a file beside it", {{"link.py", "a.py"}}, "a.py"},
        {"a link to the folder beside it", {{"alias", "real"}}, "real/a.py"},
        {"two links to one file", {{"one.py", "data/a.txt"}, {"two.py", "data/a.txt"}}, "data/a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = dir / "twice";
        fs::remove_all(target);
        writeFile(target + "/" + c.file, "x\n");
        for (const auto& [link, to] : c.links) fs::create_symlink(to, target + "/" + link);
        ProgramRun r = run({"-f", "0", "-t", "1", "-p", "twice", "-i"});
        EXPECT_EQ(r.status, 0) << r.err;
        // Sorted, because the order in which the walk meets files is not fixed.
        const std::vector<std::string> lines = sortedLines(r.out);
        const auto updated = [](const std::string& line) { return line.starts_with("Updated: "); };
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), updated), 1) << r.out;
        EXPECT_EQ(readFile(target + "/" + c.file), "#x\n");
        for (const auto& [link, to] : c.links) EXPECT_TRUE(fs::is_symlink(target + "/" + link)) << link;
    }
}

TEST_F(MainRoad, PathMessagesAndEmptyChains) {
    // Each of these ends with status 1 and its message on standard output, never on standard
    // error. With no -f, the from part of the message is empty, which gives the two spaces in
    // "from  to". The filesystem domain needs both -t and a non-empty intent name.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {chain + std::vector<std::string>{"-p", "nope"}, pathLine + "Path does not exist: nope\n"},
        {chain + std::vector<std::string>{"-p", ""}, pathLine + "Path does not exist: \n"},
        {{"-f", "1", "-t", "9"}, "No rules found for code from 1 to 9 in rules\n"},
        {{"-t", "3"}, "No rules found for code from  to 3 in rules\n"},
        {{"-f", "5.15", "-t", "6.0", "-L", "python/qt"}, "No rules found for code (python/qt) from 5.15 to 6.0 in rules\n"},
        {{"-D", "filesystem"}, "Error: --to (context) required.\n"},
        {{"-D", "filesystem", "fix"}, "Error: --to (context) required.\n"},
        {{"-D", "filesystem", "-t", "a/b"}, "Error: intent name required.\n"},
        {{"-D", "filesystem", "-t", "a/b", ""}, "Error: intent name required.\n"},
        {{"-D", "filesystem", "-t", "a/b", "fix"}, "No rules found for filesystem from  to a/b in rules\n"},
    };
    for (const auto& [args, out] : cases) {
        ProgramRun r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(MainRoad, OtherDomainsPrintAResolvedLine) {
    // The filesystem rule file lies below the rules folder under the first part of the -t value.
    writeFile(dir / "rules/linux/fix.sdl", "rule {\n    replace \"old_call\" \"fs_call\"\n}\n");
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {chain + std::vector<std::string>{"-D", "CODE", "-p", "src"},
         "Resolved: [\"rules/1-2.sdl\", \"rules/2-3.sdl\"]\nPlan: update src/a.py\n"},
        {{"-D", "filesystem", "-t", "linux/x", "fix", "-p", "src/a.py", "-i"},
         "Resolved: [\"rules/linux/fix.sdl\"]\nUpdated: src/a.py\n"},
    };
    for (const auto& [args, out] : cases) {
        ProgramRun r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, out);
    }
    EXPECT_EQ(readFile(dir / "src/a.py"), "fs_call()\n");
}

TEST_F(MainRoad, AnUnreadableRuleFileIsReportedAndTheRunGoesOn) {
    // A folder stands where the rule file is named. Its parse error goes to standard output, the
    // run still ends with status 0, and exactly two lines are printed.
    fs::create_directories(dir / "rules/linux/fix.sdl");
    ProgramRun r = run({"-D", "filesystem", "-t", "linux", "fix", "-p", "src"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Resolved: [\"rules/linux/fix.sdl\"]\nError parsing SDL rules: ", 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
}

TEST_F(MainRoad, ARuleFileThatIsAPipeIsReportedAndTheRunGoesOn) {
    // No program writes to the pipe: a reader that waited for one would hang the run, so the
    // run has a time limit and a run that reaches it fails here.
    fs::remove(dir / "rules/1-2.sdl");
    ASSERT_EQ(::mkfifo((dir / "rules/1-2.sdl").c_str(), 0644), 0);
    writeFile(dir / "src/b.py", "mid_call()\n");
    // timeout returns 124 when it stops the program, which tells a hang apart from any other
    // failure.
    const std::vector<std::string> args = {"30", VARNOLT_BINARY, "-f", "1", "-t", "3", "-p", "src"};
    ProgramRun r = runCommand("timeout", args, dir.path(), {{"TMPDIR", dir / "tmp"}});
    EXPECT_NE(r.status, 124) << "the run was still waiting when its time ran out";
    EXPECT_EQ(r.status, 0) << r.err;
    // Losing 1-2.sdl only drops the old_call step. b.py still matches the 2-3 regex, and a.py no
    // longer changes.
    EXPECT_EQ(r.out, pathLine + "Error parsing SDL rules: rules/1-2.sdl: not a regular file\nPlan: update src/b.py\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(MainRoad, ExtensionsAreMatchedExactlyOnTheBaseName) {
    writeFile(dir / "rules/0-1.sdl", "ruleset {\n    regex `^` \"#\"\n}\n");
    for (const char* name : {"t/Makefile", "t/.gitignore", "t/A.PY", "t/b.py", "t/x.tar.gz", "t/name.", "t/d.d/README",
                             "t/.hidden/c.py", "t/e.cpp", "t/empty.h"}) {
        writeFile(dir / name, "");
    }
    // Matching is exact on the end of the base name, with case kept, so A.PY is not matched by
    // ".py". An empty entry, as in ".py,", picks names with no extension: Makefile, README and
    // .gitignore. "." picks "name.", and ".gz" picks x.tar.gz. A space is kept, so " .cpp" matches
    // nothing. An empty list picks no file in a walk.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {".py,.cpp,.h", {"Plan: update t/.hidden/c.py", "Plan: update t/b.py", "Plan: update t/e.cpp",
                         "Plan: update t/empty.h"}},
        {".py,", {"Plan: update t/.gitignore", "Plan: update t/.hidden/c.py", "Plan: update t/Makefile",
                  "Plan: update t/b.py", "Plan: update t/d.d/README"}},
        {".gz,.", {"Plan: update t/name.", "Plan: update t/x.tar.gz"}},
        {".py, .cpp", {"Plan: update t/.hidden/c.py", "Plan: update t/b.py"}},
        {"", {}},
    };
    for (const auto& [extensions, plans] : cases) {
        ProgramRun r = run({"-f", "0", "-t", "1", "-p", "t", "-e", extensions});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> expected = plans;
        expected.push_back("Migration path: 0 -> 1 using [\"rules/0-1.sdl\"]");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sortedLines(r.out), expected) << "extensions: " << extensions;
    }
    // A file named directly as the target is treated whatever -e says.
    ProgramRun single = run({"-f", "0", "-t", "1", "-p", "t/A.PY", "-e", ""});
    EXPECT_EQ(single.out, "Migration path: 0 -> 1 using [\"rules/0-1.sdl\"]\nPlan: update t/A.PY\n");
}

TEST_F(MainRoad, TextIsKeptByteForByteApartFromTheRules) {
    // The UTF-8 byte order mark and the CRLF line ends must come through unchanged; only old_call
    // becomes new_call.
    writeFile(dir / "src/a.py", "\xEF\xBB\xBFold_call()\r\nold_call()\r\n");
    ProgramRun r = run(chain + std::vector<std::string>{"-p", "src/a.py", "-i"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "src/a.py"), "\xEF\xBB\xBFnew_call()\r\nnew_call()\r\n");
}

// Rules that replace text but give back, in the end, what the file held: the file is not
// reported and not rewritten, in a dry run or in place; a change anywhere is, at either end of
// the file and past the pieces in which the file is compared.
TEST(MainRoadResult, RulesThatGiveBackWhatTheyReplacedLeaveTheFileAlone) {
    TempDir dir;
    writeFile(dir / "rules/1-2.sdl",
              "ruleset {\n    replace \"x\" \"y\"\n    replace \"y\" \"x\"\n    regex `(q+)` \"$1\"\n"
              "    replace \"#flip\" \"#flop\"\n}\n");
    // 3 MiB of 'q', which the regex gives back unchanged, makes the file span several compared
    // pieces.
    const std::string big(3 << 20, 'q');
    struct Case {
        std::string content;
        bool changes;
    };
    const std::vector<Case> cases = {
        {"x q\n", false},
        {big + "x\n", false},
        {"#flip" + big, true},
        {big + "#flip", true},
        {big.substr(0, 1 << 20) + "#flip" + big, true},
    };
    for (const Case& c : cases) {
        // Only the first eight characters and the size are traced, so a failure does not print
        // megabytes of 'q'.
        SCOPED_TRACE(c.content.substr(0, 8) + "... " + std::to_string(c.content.size()));
        writeFile(dir / "src/a.py", c.content);
        struct stat before {};
        ::stat((dir / "src/a.py").c_str(), &before);
        const ProgramRun dry = runVarnolt({"-p", "src", "-f", "1", "-t", "2"}, dir.path());
        const ProgramRun inPlace = runVarnolt({"-p", "src", "-f", "1", "-t", "2", "-i"}, dir.path());
        const std::string pathLine = "Migration path: 1 -> 2 using [\"rules/1-2.sdl\"]\n";
        EXPECT_EQ(dry.out, pathLine + (c.changes ? "Plan: update src/a.py\n" : ""));
        EXPECT_EQ(inPlace.out, pathLine + (c.changes ? "Updated: src/a.py\n" : ""));
        struct stat after {};
        ::stat((dir / "src/a.py").c_str(), &after);
        // The inode changes exactly when the file is rewritten, and a dry run never rewrites it,
        // so this also checks that the in-place run leaves an unchanged file as it is.
        EXPECT_EQ(before.st_ino != after.st_ino, c.changes);
        std::string expected = c.content;
        if (c.changes) expected.replace(expected.find("#flip"), 5, "#flop");
        EXPECT_EQ(readFile(dir / "src/a.py"), expected);
    }
}

}  // namespace
}  // namespace varnolt::test
