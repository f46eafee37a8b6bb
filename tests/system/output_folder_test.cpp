/*
 * Tests OutputFolder, which writes files at relative paths under a folder it is given and makes
 * any missing folders on the way. The cases check how '.' and '..' resolve, and that the place a
 * write returns equals the one FileForRewrite later reports. An existing file keeps its mode,
 * while a link at the target name is replaced, not followed. A link on the way inside the folder
 * is refused, but the folder itself may be a link or lie under one. The last test covers the
 * failure text for folders that cannot be made and for paths that leave the folder.
 */
#include "system/output_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "system/file_rewrite.hpp"
#include "tests/support/test_support.hpp"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using test::failureOf;
using test::readFile;
using test::TempDir;
using test::writeFile;

// lstat reports a link's own mode, not its target's. The mask keeps the permission and set-ID
// bits.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(OutputFolder, MakesTheFoldersOnTheWayAndWritesTheFile) {
    TempDir dir;
    OutputFolder out(dir / "out/deeper");
    const FilePlace first = out.write("src/a/b.py", "b");
    out.write("./src/a/c.py", "c");
    // "src/x/../d.py" resolves to src/d.py without src/x ever being made.
    out.write("src/x/../d.py", "d");
    out.write("top.py", "t");
    EXPECT_EQ(readFile(dir / "out/deeper/src/a/b.py"), "b");
    EXPECT_EQ(readFile(dir / "out/deeper/src/a/c.py"), "c");
    EXPECT_EQ(readFile(dir / "out/deeper/src/d.py"), "d");
    EXPECT_EQ(readFile(dir / "out/deeper/top.py"), "t");
    EXPECT_FALSE(fs::exists(dir / "out/deeper/src/x")) << "a folder that \"..\" leaves is not needed";
    // A new file gets the mode newEntryMode gives for 0666.
    EXPECT_EQ(modeOf(dir / "out/deeper/src/a/b.py"), newEntryMode(0666));
    const FilePlace read = FileForRewrite(dir / "out/deeper/src/a/b.py").place();
    // The place returned by the write is the same as the one found when opening the file
    // afterwards.
    EXPECT_FALSE(first < read || read < first);
}

TEST(OutputFolder, AnExistingFileIsTakenAfterAndALinkIsReplacedNotFollowed) {
    TempDir dir;
    writeFile(dir / "outside/kept.py", "outside");
    writeFile(dir / "out/t/existing.py", "before");
    ASSERT_EQ(::chmod((dir / "out/t/existing.py").c_str(), 0640), 0);
    fs::create_symlink(dir / "outside/kept.py", dir / "out/t/link.py");
    fs::create_symlink("../../outside/missing.py", dir / "out/t/dangling.py");
    OutputFolder out(dir / "out");
    // Each file is written with its own relative name as its content.
    for (const char* name : {"t/existing.py", "t/link.py", "t/dangling.py"}) out.write(name, name);
    EXPECT_EQ(readFile(dir / "out/t/existing.py"), "t/existing.py");
    // The existing file keeps the 0640 it had before the write.
    EXPECT_EQ(modeOf(dir / "out/t/existing.py"), 0640u);
    for (const char* name : {"t/link.py", "t/dangling.py"}) {
        // Both links are now regular files holding the new text.
        EXPECT_FALSE(fs::is_symlink(dir / ("out/" + std::string(name)))) << name;
        EXPECT_EQ(readFile(dir / ("out/" + std::string(name))), name);
    }
    // The files the links pointed at are untouched, and the dangling link's target is not created.
    EXPECT_EQ(readFile(dir / "outside/kept.py"), "outside");
    EXPECT_FALSE(fs::exists(dir / "outside/missing.py"));
}

TEST(OutputFolder, AFolderOnTheWayThatIsALinkIsRefused) {
    TempDir dir;
    fs::create_directories(dir / "outside");
    fs::create_directories(dir / "out/t");
    fs::create_symlink(dir / "outside", dir / "out/t/sub");
    fs::create_symlink("../outside", dir / "out/linked");
    // The third path resolves to linked/deeper/a.py and runs into the link out/linked. The message
    // quotes the path as it was given.
    const std::pair<std::string, std::string> cases[] = {
        {"t/sub/a.py", "out/t/sub"},
        {"linked/a.py", "out/linked"},
        {"./t/../linked/deeper/a.py", "out/linked"},
    };
    for (const auto& [relative, link] : cases) {
        OutputFolder out(dir / "out");
        EXPECT_EQ(failureOf([&] { out.write(relative, "x"); }),
                  "refusing to write " + dir / "out/" + relative + ": " + dir / link +
                      " is a link inside the output folder " + dir / "out");
    }
    // Nothing was written through any of the links.
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

TEST(OutputFolder, TheFolderItselfMayBeOrLieUnderALink) {
    TempDir dir;
    fs::create_directories(dir / "real/out");
    fs::create_symlink(dir / "real", dir / "via");
    fs::create_symlink(dir / "real/out", dir / "out-link");
    // via is a link above the output folder, and out-link is a link to the folder itself; both are
    // accepted.
    OutputFolder under(dir / "via/out");
    under.write("src/a.py", "a");
    OutputFolder itself(dir / "out-link");
    itself.write("src/b.py", "b");
    EXPECT_EQ(readFile(dir / "real/out/src/a.py"), "a");
    EXPECT_EQ(readFile(dir / "real/out/src/b.py"), "b");
}

TEST(OutputFolder, WhatCannotBeMadeOrLiesOutsideIsAFailure) {
    TempDir dir;
    writeFile(dir / "blocker", "");
    writeFile(dir / "out/file", "");
    // blocker is a file. The message names the folder the file would go in: blocker for a.py,
    // blocker/src for src/a.py.
    const std::pair<std::string, std::string> cases[] = {
        {"a.py", "cannot make folder " + dir / "blocker" + ": Not a directory"},
        {"src/a.py", "cannot make folder " + dir / "blocker/src" + ": Not a directory"},
    };
    for (const auto& [relative, message] : cases) {
        OutputFolder out(dir / "blocker");
        EXPECT_EQ(failureOf([&] { out.write(relative, "x"); }), message);
    }
    OutputFolder out(dir / "out");
    EXPECT_EQ(failureOf([&] { out.write("file/a.py", "x"); }),
              "cannot make folder " + dir / "out/file" + ": Not a directory");
    // An absolute path counts as outside, just as a ".." that climbs past the folder does.
    for (const char* outside : {"../a.py", "src/../../a.py", "/a.py"}) {
        EXPECT_NE(failureOf([&] { out.write(outside, "x"); }).find("lies outside the output folder"), std::string::npos)
            << outside;
    }
    // None of the refused writes left a file beside the output folder.
    EXPECT_FALSE(fs::exists(dir / "a.py"));
}

}  // namespace
}  // namespace varnolt
