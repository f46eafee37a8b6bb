#include <gtest/gtest.h>

#include "app/options.hpp"
#include "platform/paths.hpp"
#include "tests/support/test_support.hpp"

namespace varnolt::test {
namespace {

TEST(CommandLineRun, HelpIsPrintedAndNothingElseHappens) {
    TempDir dir;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h", "--rules-dir", "https://example.invalid/r.zip", "--rules-repo", "x"}}) {
        ProgramRun run = runVarnolt(args, dir.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, helpText());
        EXPECT_EQ(run.err, "");
    }
    EXPECT_FALSE(pathExists(dir / "tmp"));
    EXPECT_FALSE(pathExists(dir / ".varnolt-rules-tmp"));
}

TEST(CommandLineRun, ParseFailuresGoToTheErrorStreamOnly) {
    TempDir dir;
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--help", "--bogus"}, "varnolt: Unrecognized option --bogus\n"},
        {{"--rules-dir"}, "varnolt: Missing value for argument --rules-dir.\n"},
        {{"--dry-run=no", "-h"},
         "varnolt: Can't parse string: bool should be case-insensitive 'true' or 'false'\n"},
    };
    for (const auto& [args, err] : cases) {
        ProgramRun run = runVarnolt(args, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, err);
    }
}

TEST(CommandLineRun, AFailedWriteOfStandardOutputTurnsSuccessIntoFailure) {
    TempDir dir;
    ProgramRun run = runCommand("/bin/sh", {"-c", std::string("'") + VARNOLT_BINARY + "' --help > /dev/full"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("varnolt: "), std::string::npos);
}

}  // namespace
}  // namespace varnolt::test
