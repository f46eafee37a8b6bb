/*
 * Tests FileForRewrite, which opens a file, reads it, and later replaces it through a temporary
 * file renamed over it. The tests cover which paths it agrees to open and the failure text for the
 * rest. Links lead to the file they point to, while a hard link is a place of its own. Any change
 * made between the read and the replace, including another user swapping the file for a link,
 * makes the replace refuse. An interruption before the rename leaves the old content, and a
 * replaced file keeps its owner and mode bits. Most tests also check that no temporary file is
 * left behind.
 */
#include "system/file_rewrite.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "system/interruption.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/time_limit.hpp"
#include "tests/support/unprivileged.hpp"
#include "text/failure.hpp"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using test::failureOf;
using test::readFile;
using test::TempDir;
using test::writeFile;

// The names of the temporary files in a folder: none should ever be left.
std::vector<std::string> temporaryFilesIn(const std::string& folder) {
    // Looks only at the folder's own entries, not below them, for names that start with the
    // temporary prefix.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".varnolt-write-")) names.push_back(name);
    }
    return names;
}

// Opens, reads and replaces, as the rewriting of one file does.
void rewrite(const std::string& path, const std::string& content) {
    // Opens, reads and replaces in that order, the same sequence a real rewrite goes through; the
    // content that was read is thrown away.
    const FileForRewrite file(path);
    (void)file.read();
    file.replace(content);
}

TEST(FileForRewrite, OnlyRegularFilesAreOpenedAndNothingWaits) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.py").c_str(), 0644), 0);
    test::makeFolders(dir / "folder.py");
    writeFile(dir / "ok.py", "text");
    // The dangling link, the pair of links that point at each other, and the link to a folder each
    // need their own failure reason.
    fs::create_symlink("missing.py", dir / "dangling.py");
    fs::create_symlink("loop-b.py", dir / "loop-a.py");
    fs::create_symlink("loop-a.py", dir / "loop-b.py");
    // The target has a trailing slash, so the link resolves to the folder and the open fails with
    // "Is a directory".
    fs::create_symlink("folder.py/", dir / "to-folder.py");
    // "ok.py/" puts a trailing slash after a regular file, which gives ENOTDIR. The two looping
    // links give ELOOP.
    const std::pair<std::string, std::string> cases[] = {
        {dir / "pipe.py", "not a regular file"},
        {"/dev/null", "not a regular file"},
        {dir / "folder.py", "Is a directory"},
        {dir / "to-folder.py", "Is a directory"},
        {dir / "ok.py/", "Not a directory"},
        {dir / "missing.py", "No such file or directory"},
        {dir / "missing/a.py", "No such file or directory"},
        {dir / "dangling.py", "No such file or directory"},
        {dir / "loop-a.py", "Too many levels of symbolic links"},
    };
    for (const auto& [path, reason] : cases) {
        // The constructor alone must fail. The time limit turns a blocking open of the pipe into a
        // test failure.
        EXPECT_EQ(test::failureWithinTimeLimit([&] { FileForRewrite{path}; }), "cannot read " + path + ": " + reason);
    }
    EXPECT_EQ(FileForRewrite(dir / "ok.py").read(), "text");
}

TEST(FileForRewrite, LinksLeadToTheFileTheyPointToWhichIsWrittenThere) {
    TempDir dir;
    writeFile(dir / "data/real.py", "old");
    fs::create_directories(dir / "src/deep");
    fs::create_symlink("../data/real.py", dir / "src/relative.py");
    fs::create_symlink(dir / "data/real.py", dir / "src/absolute.py");
    fs::create_symlink("../relative.py", dir / "src/deep/chain.py");
    fs::create_symlink("../data", dir / "src/folder-link");
    const std::vector<std::string> paths = {dir / "data/real.py", dir / "src/relative.py", dir / "src/absolute.py",
                                            dir / "src/deep/chain.py", dir / "src/folder-link/real.py"};
    // FilePlace offers only <, so two places are the same when neither is less than the other.
    const FilePlace place = FileForRewrite(dir / "data/real.py").place();
    EXPECT_EQ(place.name, "real.py");
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        // The relative, absolute, chained and folder links must all come to the same place as the
        // real file.
        EXPECT_FALSE(place < FileForRewrite(path).place() || FileForRewrite(path).place() < place);
        // Each rewrite through a link must land in data/real.py.
        rewrite(path, "new " + path);
        EXPECT_EQ(readFile(dir / "data/real.py"), "new " + path);
    }
    // The links are still links afterwards, so the new file went to the target's name and not over
    // the link.
    for (const char* link : {"src/relative.py", "src/absolute.py", "src/deep/chain.py", "src/folder-link"}) {
        EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
    }
    // The temporary files are looked for next to the real file, since that is where the
    // replacement was made.
    EXPECT_TRUE(temporaryFilesIn(dir / "data").empty());
    // A hard link is a place of its own: replacing one name leaves the other as it was.
    ASSERT_EQ(::link((dir / "data/real.py").c_str(), (dir / "data/hard.py").c_str()), 0);
    EXPECT_TRUE(FileForRewrite(dir / "data/real.py").place() < FileForRewrite(dir / "data/hard.py").place() ||
                FileForRewrite(dir / "data/hard.py").place() < FileForRewrite(dir / "data/real.py").place());
}

// Another program changes the file between its read and its write: the write never goes
// through, whatever was done, and what the other program left stays.
TEST(FileForRewrite, AFileChangedAfterItWasReadIsNeverOverwritten) {
    // Each case changes the file in a different way after the read. It records what the file must
    // hold afterwards, which shows the refused replace wrote nothing.
    struct Case {
        std::string what;
        std::function<void(const std::string& file)> change;
        std::string left;  // the content the other program leaves
    };
    const std::vector<Case> cases = {
        {"a line appended",
         [](const std::string& file) { test::shell("printf 'appended\\n' >> '" + file + "'", "/"); },
         "old\nappended\n"},
        {"rewritten at the same size, its modification time put back",
         [](const std::string& file) {
             // "OLD\n" has the same 4 bytes as "old\n", and utimensat puts back the access and
             // modification times. Size and modification time therefore match what was read, and
             // only the content differs.
             struct stat before {};
             ::stat(file.c_str(), &before);
             writeFile(file, "OLD\n");
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ::utimensat(AT_FDCWD, file.c_str(), times, 0);
         },
         "OLD\n"},
        {"replaced by another file of the same size and times",
         [](const std::string& file) {
             // touch -r copies the times onto a new 4-byte file, and mv renames that file over the
             // old one. The path now names a different file with the same size and times.
             writeFile(file + ".other", "new\n");
             test::shell("touch -r '" + file + "' '" + file + ".other' && mv '" + file + ".other' '" + file + "'", "/");
         },
         "new\n"},
        {"its permissions narrowed",
         [](const std::string& file) { ::chmod(file.c_str(), 0600); }, "old\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string file = dir / "a.py";
        writeFile(file, "old\n");
        // The read happens here, before the change; the change then comes between the read and the
        // replace.
        const FileForRewrite target(file);
        EXPECT_EQ(target.read(), "old\n");
        // Past the clock's tick, so that a change can show in the file's times on any platform.
        ::usleep(20 * 1000);
        c.change(file);
        // Every case must fail with the same text, whatever kind of change was made.
        EXPECT_EQ(failureOf([&] { target.replace("rewritten\n"); }),
                  "cannot write " + file + ": it changed after it was read");
        EXPECT_EQ(readFile(file), c.left);
        EXPECT_TRUE(temporaryFilesIn(dir.path()).empty());
    }
    // The file is removed after it was opened. Replace must refuse, and must not bring the file
    // back.
    TempDir dir;
    writeFile(dir / "gone.py", "old\n");
    const FileForRewrite gone(dir / "gone.py");
    fs::remove(dir / "gone.py");
    EXPECT_EQ(failureOf([&] { gone.replace("rewritten\n"); }),
              "cannot write " + dir / "gone.py" + ": it changed after it was read");
    EXPECT_FALSE(fs::exists(dir / "gone.py"));
}

TEST(FileForRewrite, AFileSwappedForALinkByAnotherUserNeverLeadsTheWriteElsewhere) {
    // Root is needed so that the folder can be handed to an unprivileged user and a root-only file
    // can exist beside it.
    if (::geteuid() != 0) GTEST_SKIP() << "the run must have rights that the other user lacks";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);  // the other user may pass, not look
    // A file only the superuser may read or write, outside the other user's folder.
    writeFile(dir / "secret", "root only\n");
    ASSERT_EQ(::chmod((dir / "secret").c_str(), 0600), 0);
    const std::string work = dir / "work";
    writeFile(work + "/a.py", "old\n");
    test::runUnprivileged(work, [] {});  // the folder and the file are the other user's from now on
    const FileForRewrite target(work + "/a.py");
    EXPECT_EQ(target.read(), "old\n");
    // Acting as the other user, the file is swapped for a link to the root-only file. If root
    // followed that link, it would overwrite the secret.
    test::runUnprivileged(work, [&] {
        ASSERT_EQ(::unlink((work + "/a.py").c_str()), 0);
        ASSERT_EQ(::symlink((dir / "secret").c_str(), (work + "/a.py").c_str()), 0);
    });
    EXPECT_EQ(failureOf([&] { target.replace("the other user's text\n"); }),
              "cannot write " + work + "/a.py: it changed after it was read");
    // The secret keeps its text, the link stays a link, and nothing is left in the work folder.
    EXPECT_EQ(readFile(dir / "secret"), "root only\n");
    EXPECT_TRUE(fs::is_symlink(work + "/a.py"));
    EXPECT_TRUE(temporaryFilesIn(work).empty());
}

TEST(FileForRewrite, AnInterruptionBeforeTheRenameLeavesTheFileAsItWas) {
    // In a child of its own: the interruption, once noted, stays noted for the process.
    TempDir dir;
    writeFile(dir / "a.py", "old\n");
    // EXPECT_EXIT runs the block in a child process. The expected status 129 is 128 plus 1, the
    // number of SIGHUP.
    EXPECT_EXIT(
        {
            installInterruptionHandlers();
            const FileForRewrite target(dir / "a.py");
            (void)target.read();
            std::raise(SIGHUP);
            try {
                target.replace("new\n");
            } catch (const Interrupted& interrupted) {
                // std::_Exit ends the child at once with the interruption's status, without
                // running destructors or exit handlers.
                std::_Exit(interrupted.exitStatus());
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(129), "");
    // The parent looks at the file after the child is gone: the content is unchanged and no
    // temporary file is left.
    EXPECT_EQ(readFile(dir / "a.py"), "old\n");
    EXPECT_TRUE(temporaryFilesIn(dir.path()).empty());
}

TEST(FileForRewrite, AFileThatMayNotBeWrittenIsNotReplaced) {
    TempDir dir;
    // The folder may be written, so only the refusal keeps the file from being renamed over.
    test::runUnprivileged(dir.path(), [&] {
        writeFile(dir / "a.py", "old");
        ASSERT_EQ(::chmod((dir / "a.py").c_str(), 0444), 0);
        // The refusal names the path and the reason; it comes from rewrite as a whole, which
        // includes the open, the read and the replace.
        EXPECT_EQ(failureOf([&] { rewrite(dir / "a.py", "new"); }),
                  "cannot write " + dir / "a.py" + ": Permission denied");
        EXPECT_EQ(readFile(dir / "a.py"), "old");
        EXPECT_TRUE(temporaryFilesIn(dir.path()).empty());
    });
}

TEST(FileForRewrite, AReplacedFileKeepsItsOwnerAndEveryModeBit) {
    if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to another owner";
    TempDir dir;
    writeFile(dir / "a.py", "old");
    // chmod comes after chown, since a change of owner may clear the set-ID bits.
    ASSERT_EQ(::chown((dir / "a.py").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((dir / "a.py").c_str(), 06751), 0);
    rewrite(dir / "a.py", "new");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a.py").c_str(), &st), 0);
    EXPECT_EQ(readFile(dir / "a.py"), "new");
    // 06751 is set-user-ID and set-group-ID plus rwxr-x--x. Masking with 07777 keeps the
    // permission, set-ID and sticky bits and drops the file type.
    EXPECT_EQ(st.st_mode & 07777, 06751u);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

}  // namespace
}  // namespace varnolt
