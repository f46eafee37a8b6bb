// The sound behaviours of README's Safety section, each shown by the built program on a real
// fixture of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "system/paths.hpp"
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
