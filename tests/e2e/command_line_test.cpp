/*
 * End-to-end runs of the built program that check how a run ends on its command line alone: help
 * output, parse failures, and a standard output that cannot be written. Each test starts the
 * program in a fresh temporary folder, through runVarnolt or a shell, and compares exit status,
 * standard output and standard error exactly.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "app/options.hpp"
#include "system/paths.hpp"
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
    // These folders staying absent shows that a help run creates nothing in the folder it runs in.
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

TEST(CommandLineRun, AFailedWriteOfStandardOutputIsReportedAndEndsInFailure) {
    TempDir dir;
    writeFile(dir / "rules/1-2.sdl", "ruleset {\n    replace \"a\" \"b\"\n}\n");
    // Standard output is a pipe whose reading end is already closed when the program starts.
    int pipeFds[2];
    // Closing the reading end first means any write to the writing end finds no reader.
    ASSERT_EQ(::pipe(pipeFds), 0);
    ::close(pipeFds[0]);
    const std::string program = std::string("'") + VARNOLT_BINARY + "'";
    // The shell's >&N points the program's standard output at the writing end; this relies on that
    // descriptor still being open in the shell that runCommand starts.
    const std::string closedPipe = " >&" + std::to_string(pipeFds[1]);
    // Runs that succeed, and runs that end with a line of their own and status 1.
    const std::string commands[] = {
        program + " --help > /dev/full",
        program + " -f 1 -t 9 > /dev/full",
        program + " --help" + closedPipe,
        program + " -f 1 -t 2 -p nowhere" + closedPipe,
    };
    for (const std::string& command : commands) {
        // exec replaces the shell with the program, so the status seen is the program's own. A
        // write to the closed pipe raises SIGPIPE, which ends a process by default. The expected
        // status 1 and message therefore mean the program does not end by that signal.
        ProgramRun run = runCommand("/bin/sh", {"-c", "exec " + command}, dir.path());
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_EQ(run.err, "varnolt: cannot write standard output\n") << command;
    }
    ::close(pipeFds[1]);
}

}  // namespace
}  // namespace varnolt::test
