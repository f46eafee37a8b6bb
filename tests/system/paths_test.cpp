/*
 * Checks the pure path helpers on table-driven cases, then existence and folder tests against real
 * files, folders and links made in a temporary folder, and last where the temporary folder is
 * looked up. Each row puts its input in the failure message, so a broken case names itself.
 */
#include "system/paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>
#include <optional>
#include <string>

#include "tests/support/test_support.hpp"

namespace varnolt {
namespace {

// One joinPath case: the two parts and the exact string expected, with no normalisation applied to
// either.
struct JoinCase {
    std::string left;
    std::string right;
    std::string expected;
};

// The rows show that a slash is added only when both parts are non-empty, the left part does not
// already end in '/' and the right part is not absolute; 'rules' + 'qt' gets one, 'rules/' + 'qt'
// does not.
TEST(Paths, JoinPutsOneSlashBetweenPartsAndNormalisesNothing) {
    const JoinCase cases[] = {
        {"rules", "qt", "rules/qt"},
        {"rules/", "qt", "rules/qt"},
        {"rules//", "qt", "rules//qt"},     // only the last character is looked at
        {"rules\\", "qt", "rules\\/qt"},    // "\" is an ordinary character here
        {"", "qt", "qt"},                   // an empty part is skipped
        {"rules", "", "rules"},
        {"", "", ""},
        {"rules", "/etc/x", "/etc/x"},      // an absolute part replaces what stands before it
        {"/", "x", "/x"},
        {"rules", ".", "rules/."},
        {"rules", "../x", "rules/../x"},
        {"a/./b", "c", "a/./b/c"},
    };
    for (const JoinCase& c : cases) {
        EXPECT_EQ(joinPath(c.left, c.right), c.expected) << "'" << c.left << "' + '" << c.right << "'";
    }
}

TEST(Paths, JoinOfThreePartsJoinsInOrder) {
    EXPECT_EQ(joinPath("rules", "default", "fix.sdl"), "rules/default/fix.sdl");
    // The empty middle part is skipped, and 'rules/' already ends in a slash, so only one
    // separator appears.
    EXPECT_EQ(joinPath("rules/", "", "fix.sdl"), "rules/fix.sdl");
    EXPECT_EQ(joinPath("rules", "default", "/abs/fix.sdl"), "/abs/fix.sdl");
    // The absolute middle part drops 'rules', and the last part is then joined onto '/top'.
    EXPECT_EQ(joinPath("rules", "/top", "fix.sdl"), "/top/fix.sdl");
    EXPECT_EQ(joinPath("", "", ""), "");
}

// Trailing separators are stripped before the last component goes, a result with no separator left
// becomes '.', and one left with only leading slashes becomes '/'; 'a/b//' loses '//', then 'b'
// and its '/', giving 'a'.
TEST(Paths, FolderPartDropsTheLastComponentAndItsSeparators) {
    const std::pair<std::string, std::string> cases[] = {
        {"a/b.py", "a"},
        {"a/b/c.py", "a/b"},
        {"a//b.py", "a"},
        {"a/b/", "a"},          // trailing separators are ignored
        {"a/b//", "a"},
        {"/a.py", "/"},
        {"//a.py", "/"},
        {"/", "/"},
        {"b.py", "."},
        {"b/", "."},
        {"", "."},
        {"a\\b.py", "."},       // "\" does not separate
        {"./x", "."},
        {"../x/y", "../x"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(folderPart(path), expected) << "'" << path << "'";
}

TEST(Paths, AbsoluteMeansBeginningWithSlash) {
    const std::pair<std::string, bool> cases[] = {
        {"/", true}, {"/a/b", true}, {"//net/x", true}, {"a/b", false}, {"", false},
        {"./a", false}, {"C:\\a", false}, {"\\a", false}, {"~/a", false},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(isAbsolutePath(path), expected) << "'" << path << "'";
}

// Existence is judged on the entry itself, so a dangling link counts, while the folder test
// follows links; a path whose parent is a file reports absent rather than failing.
TEST(Paths, ExistenceCountsEveryKindOfEntryAndNeverFails) {
    test::TempDir dir;
    test::writeFile(dir / "file.txt", "x");
    test::makeFolders(dir / "folder");
    ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::symlink("folder", (dir / "to-folder").c_str()), 0);
    ASSERT_EQ(::symlink("file.txt", (dir / "to-file").c_str()), 0);

    struct Case {
        std::string path;
        bool exists;
        bool folder;
    };
    const Case cases[] = {
        {dir / "file.txt", true, false},
        {dir / "folder", true, true},
        {dir / "folder/", true, true},
        {dir / "dangling", true, false},   // the link itself is an entry
        {dir / "to-folder", true, true},   // a link to a folder is a folder
        {dir / "to-file", true, false},
        {dir / "missing", false, false},
        {dir / "file.txt/below", false, false},  // cannot be examined: counts as absent
        {dir / "folder/../file.txt", true, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pathExists(c.path), c.exists) << c.path;
        EXPECT_EQ(isFolder(c.path), c.folder) << c.path;
    }
}

// An empty TMPDIR falls back to /tmp, just as an unset one does.
TEST(Paths, TemporaryFolderIsTmpdirElseTmp) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"/some/where", "/some/where"},
        {"", "/tmp"},
        {std::nullopt, "/tmp"},
    };
    for (const auto& [tmpdir, expected] : cases) {
        test::ScopedEnvironment env;
        if (tmpdir) {
            env.set("TMPDIR", *tmpdir);
        } else {
            env.unset("TMPDIR");
        }
        EXPECT_EQ(temporaryFolder(), expected) << "TMPDIR " << tmpdir.value_or("unset");
    }
}

}  // namespace
}  // namespace varnolt
