#include "system/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/test_support.hpp"

namespace varnolt {
namespace {

using test::failureOf;
using test::readFile;
using test::TempDir;
using test::writeFile;

bool holdsTemporaryFile(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(".varnolt-write-", 0) == 0) return true;
    }
    return false;
}

TEST(FileIo, OnlyRegularFilesAreRead) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.py").c_str(), 0644), 0);
    // No program writes to the pipe: reading it must fail at once instead of waiting.
    EXPECT_NE(failureOf([&] { readWholeFile(dir / "pipe.py"); }).find("cannot read " + (dir / "pipe.py")),
              std::string::npos);
    test::makeFolders(dir / "folder.py");
    EXPECT_NE(failureOf([&] { readWholeFile(dir / "folder.py"); }).find("cannot read"), std::string::npos);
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
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not deny the superuser";
    TempDir dir;
    writeFile(dir / "a.py", "old");
    ASSERT_EQ(::chmod((dir / "a.py").c_str(), 0444), 0);
    EXPECT_NE(failureOf([&] { writeFileReplacing(dir / "a.py", "new"); }).find("cannot write " + (dir / "a.py")),
              std::string::npos);
    EXPECT_EQ(readFile(dir / "a.py"), "old");
    EXPECT_FALSE(holdsTemporaryFile(dir.path()));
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
