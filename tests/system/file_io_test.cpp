#include "system/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/test_support.hpp"
#include "tests/support/unprivileged.hpp"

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
