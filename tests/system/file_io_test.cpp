/*
 * Tests readWholeFile and writeAll. readWholeFile is tried on a named pipe, a device, a folder, a
 * missing path and a plain file, in both of its failure wordings. Each try runs under a time
 * limit, so an open that blocks fails the test instead of hanging it. writeAll is driven through a
 * pipe while a timer signal keeps interrupting it, and then through descriptors that fail; it
 * returns 0 when every byte was written, or else the errno of the failed write.
 */
#include "system/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.hpp"
#include "tests/support/time_limit.hpp"
#include "text/failure.hpp"

namespace varnolt {
namespace {

using test::failureOf;
using test::failureWithinTimeLimit;
using test::TempDir;
using test::writeFile;

TEST(FileIo, OnlyRegularFilesAreReadAndNothingWaits) {
    TempDir dir;
    // A named pipe with no writer: an open for reading on it blocks unless the open is told not to
    // wait.
    ASSERT_EQ(::mkfifo((dir / "pipe.sdl").c_str(), 0644), 0);
    test::makeFolders(dir / "folder.sdl");
    writeFile(dir / "ok.sdl", "text");
    struct Case {
        std::string path;
        std::string reason;  // empty: the file is read
    };
    const std::vector<Case> cases = {
        // No program writes to the pipe: opening it for reading waits unless told not to.
        {dir / "pipe.sdl", "not a regular file"},
        {"/dev/null", "not a regular file"},
        {dir / "folder.sdl", "Is a directory"},
        {dir / "missing.sdl", "No such file or directory"},
        {dir / "ok.sdl", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // An empty reason means the read succeeds, and the empty expectation stands for no
        // failure. For the missing file, tail is "<dir>/missing.sdl: No such file or directory",
        // and the default wording puts "cannot read " before it.
        const std::string tail = c.reason.empty() ? "" : c.path + ": " + c.reason;
        EXPECT_EQ(failureWithinTimeLimit([&] { readWholeFile(c.path); }),
                  c.reason.empty() ? "" : "cannot read " + tail);
        EXPECT_EQ(failureWithinTimeLimit([&] { readWholeFile(c.path, ReadFailureWording::PathAndReason); }), tail);
    }
    EXPECT_EQ(readWholeFile(dir / "ok.sdl", ReadFailureWording::PathAndReason), "text");
    // Besides its text, a read failure must be a Failure bound for the error stream.
    try {
        readWholeFile(dir / "folder.sdl");
        ADD_FAILURE() << "a folder was read";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.stream(), Failure::Stream::Error);
    }
}

TEST(FileIo, WriteAllGoesOnAfterInterruptionsAndPartialWrites) {
    // A pipe read in small pieces makes the writes wait, and a timer signal without
    // SA_RESTART keeps interrupting them: some fail with EINTR, others return having written
    // only part. Every byte must still arrive, in order.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // sa_flags stays zero, so SA_RESTART is off and an interrupted write returns early. The
    // handler does nothing; it exists only so that the signal interrupts instead of ending the
    // process.
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
    // The first expiry and the repeat interval are both 200 microseconds.
    const itimerval every200us{{0, 200}, {0, 200}};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every200us, nullptr), 0);

    // 8 << 20 is 8 MiB, far beyond a pipe's buffer, so writeAll must wait on the reader many times
    // over.
    std::string bytes(8 << 20, '\0');
    // The bytes follow a varying pattern, so a lost, repeated or reordered piece changes the
    // received string.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 / 3);
    std::string received;
    std::thread reader([&] {
        char piece[4096];
        for (;;) {
            const ssize_t n = ::read(pipeEnds[0], piece, sizeof piece);
            // The reader thread can be interrupted by the same signal; it retries on EINTR and
            // stops at end of file or on an error.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            received.append(piece, static_cast<size_t>(n));
        }
    });
    // The write end is closed only after writeAll returns, so the reader sees end of file (read
    // returns 0) just after the last byte.
    const int error = writeAll(pipeEnds[1], bytes);
    ::close(pipeEnds[1]);
    reader.join();
    // The timer is stopped and the old handler put back, so the signals do not reach later tests.
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &previous, nullptr);
    ::close(pipeEnds[0]);

    EXPECT_EQ(error, 0);
    EXPECT_EQ(received.size(), bytes.size());
    // EXPECT_TRUE is used so that a mismatch does not print two 8 MiB strings.
    EXPECT_TRUE(received == bytes);
}

TEST(FileIo, WriteAllGivesTheReasonOfAFailedWrite) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::close(pipeEnds[0]);
    // With SIGPIPE ignored, a write to a pipe whose read end is closed returns EPIPE instead of
    // killing the process.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(writeAll(pipeEnds[1], "no reader"), EPIPE);
    std::signal(SIGPIPE, previous);
    ::close(pipeEnds[1]);
    EXPECT_EQ(writeAll(-1, "x"), EBADF);
    // Empty data on an invalid descriptor still gives 0.
    EXPECT_EQ(writeAll(-1, ""), 0);
}

}  // namespace
}  // namespace varnolt
