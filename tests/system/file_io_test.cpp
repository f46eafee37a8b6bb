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
#include "tests/support/unprivileged.hpp"
#include "text/failure.hpp"

namespace varnolt {
namespace {

using test::failureOf;
using test::readFile;
using test::TempDir;
using test::writeFile;

bool holdsTemporaryFile(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".varnolt-write-")) return true;
    }
    return false;
}

// What `read` throws, run in a child process that a timer ends after a few seconds, so that a
// read waiting for a pipe's writer fails the test instead of blocking it. Empty when it throws
// nothing.
std::string failureOfReadWithin(const std::function<void()>& read) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return "(no pipe)";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        ::alarm(10);
        (void)writeAll(pipeEnds[1], failureOf(read));
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string message;
    char piece[4096];
    for (ssize_t n; (n = ::read(pipeEnds[0], piece, sizeof piece)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        message.append(piece, static_cast<size_t>(n));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) return "(the read was still waiting when its time ran out)";
    return message;
}

TEST(FileIo, OnlyRegularFilesAreReadAndNothingWaits) {
    TempDir dir;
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
        const std::string tail = c.reason.empty() ? "" : c.path + ": " + c.reason;
        EXPECT_EQ(failureOfReadWithin([&] { readWholeFile(c.path); }), c.reason.empty() ? "" : "cannot read " + tail);
        EXPECT_EQ(failureOfReadWithin([&] { readWholeFile(c.path, ReadFailureWording::PathAndReason); }), tail);
    }
    EXPECT_EQ(readWholeFile(dir / "ok.sdl", ReadFailureWording::PathAndReason), "text");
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
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
    const itimerval every200us{{0, 200}, {0, 200}};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every200us, nullptr), 0);

    std::string bytes(8 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 / 3);
    std::string received;
    std::thread reader([&] {
        char piece[4096];
        for (;;) {
            const ssize_t n = ::read(pipeEnds[0], piece, sizeof piece);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            received.append(piece, static_cast<size_t>(n));
        }
    });
    const int error = writeAll(pipeEnds[1], bytes);
    ::close(pipeEnds[1]);
    reader.join();
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &previous, nullptr);
    ::close(pipeEnds[0]);

    EXPECT_EQ(error, 0);
    EXPECT_EQ(received.size(), bytes.size());
    EXPECT_TRUE(received == bytes);
}

TEST(FileIo, WriteAllGivesTheReasonOfAFailedWrite) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::close(pipeEnds[0]);
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(writeAll(pipeEnds[1], "no reader"), EPIPE);
    std::signal(SIGPIPE, previous);
    ::close(pipeEnds[1]);
    EXPECT_EQ(writeAll(-1, "x"), EBADF);
    EXPECT_EQ(writeAll(-1, ""), 0);
}

TEST(FileIo, AFileThatMayNotBeWrittenIsNotReplaced) {
    TempDir dir;
    // The folder may be written, so only the refusal keeps the file from being renamed over.
    test::runUnprivileged(dir.path(), [&] {
        writeFile(dir / "a.py", "old");
        ASSERT_EQ(::chmod((dir / "a.py").c_str(), 0444), 0);
        EXPECT_NE(failureOf([&] { writeFileReplacing(dir / "a.py", "new"); }).find("cannot write " + (dir / "a.py")),
                  std::string::npos);
        EXPECT_EQ(readFile(dir / "a.py"), "old");
        EXPECT_FALSE(holdsTemporaryFile(dir.path()));
    });
}

TEST(FileIo, AReplacedFileKeepsItsOwnerAndEveryModeBit) {
    if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to another owner";
    TempDir dir;
    writeFile(dir / "a.py", "old");
    ASSERT_EQ(::chown((dir / "a.py").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((dir / "a.py").c_str(), 06751), 0);
    writeFileReplacing(dir / "a.py", "new");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a.py").c_str(), &st), 0);
    EXPECT_EQ(readFile(dir / "a.py"), "new");
    EXPECT_EQ(st.st_mode & 07777, 06751u);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

}  // namespace
}  // namespace varnolt
