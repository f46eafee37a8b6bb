/*
 * Runs real child programs to check that extra environment entries override inherited ones and
 * that the whileRunning callback, called repeatedly while the child runs, can stop it. An
 * exception thrown there ends the child and reaches the caller, and a caught signal becomes an
 * Interrupted exception.
 */
#include "system/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <stdexcept>

#include "system/interruption.hpp"

namespace varnolt {
namespace {

using Clock = std::chrono::steady_clock;

// The variable is set here first so the child would inherit 'old'; the shell exits 0 only if the
// added 'new' replaced it.
TEST(Process, EnvironmentAdditionsReachTheProgramAndReplaceInheritedValues) {
    ::setenv("VARNOLT_TEST_INHERITED", "old", 1);
    const ProgramResult result =
        runProgram({"sh", "-c", "test \"$VARNOLT_TEST_INHERITED\" = new && test \"$VARNOLT_TEST_ADDED\" = x"},
                   ChildOutput::Discard, {{"VARNOLT_TEST_INHERITED=new", "VARNOLT_TEST_ADDED=x"}, {}});
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(result.exitStatus, 0);
}

TEST(Process, AFailureWhileRunningStopsTheProgramAndGoesOn) {
    const auto start = Clock::now();
    ProgramControl control;
    int calls = 0;
    control.whileRunning = [&calls] {
        if (++calls == 3) throw std::runtime_error("enough");
    };
    EXPECT_THROW(runProgram({"sleep", "30"}, ChildOutput::Discard, control), std::runtime_error);
    // Finishing well before the 30-second sleep shows the child was stopped, not waited for.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST(Process, AProgramThatIgnoresSigtermIsKilled) {
    const auto start = Clock::now();
    ProgramControl control;
    int calls = 0;
    // Half a second on, so the shell has set its trap.
    control.whileRunning = [&calls] {
        if (++calls == 5) throw std::runtime_error("stop");
    };
    EXPECT_THROW(runProgram({"sh", "-c", "trap '' TERM; while :; do sleep 1; done"}, ChildOutput::Discard, control),
                 std::runtime_error);
    const auto took = Clock::now() - start;
    // The trap ignores SIGTERM, so the lower bound shows the child gets time before being killed,
    // and the upper bound that it is killed rather than left running.
    EXPECT_GE(took, std::chrono::seconds(3));
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(Process, AnInterruptionStopsTheProgramAndThrowsInterrupted) {
    // Without the handlers, the raised SIGTERM would end the test process itself.
    installInterruptionHandlers();
    const auto start = Clock::now();
    ProgramControl control;
    control.whileRunning = [] { std::raise(SIGTERM); };
    try {
        runProgram({"sleep", "30"}, ChildOutput::Discard, control);
        FAIL() << "no interruption";
    } catch (const Interrupted& interrupted) {
        EXPECT_EQ(interrupted.signalNumber(), SIGTERM);
        // 143 is 128 plus the number of SIGTERM, the shell convention for an exit by signal.
        EXPECT_EQ(interrupted.exitStatus(), 143);
        EXPECT_STREQ(interrupted.what(), "interrupted");
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace varnolt
