/*
 * Tests listFolder, which lists the entries of one folder without entering any, and
 * walkFolderTree, which calls back once for every entry below the root. The root itself is never
 * reported, and each folder comes after its contents. The walk helper turns the callbacks into
 * strings, with a slash marking each folder. The cases cover walk order, how paths are joined,
 * which links count as folders and are entered, links back up the walk's path, the enter
 * predicate, and the failure text for folders that cannot be listed and for names that are not
 * UTF-8.
 */
#include "system/folder_walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/test_support.hpp"
#include "tests/support/unprivileged.hpp"

namespace varnolt {
namespace {

// The walk as a list of "path" or "path/" (folders), in walk order.
std::vector<std::string> walk(const std::string& root, const WalkOptions& options = {}) {
    // Collects the paths in the order the callbacks arrive, adding a trailing slash to each folder
    // so that the kind shows in the string.
    std::vector<std::string> seen;
    walkFolderTree(
        root, [&seen](const FolderEntry& e) { seen.push_back(e.path + (e.isFolder ? "/" : "")); }, options);
    return seen;
}

using test::failureOf;
using test::sorted;

TEST(FolderWalk, NestedFoldersComePostOrder) {
    // One entry per folder, so the order is certain.
    test::TempDir dir;
    test::writeFile(dir / "r/a/b/f.txt", "");
    // Deepest first: f.txt, then b/, then a/. The root r is not in the list.
    EXPECT_EQ(walk(dir / "r"), (std::vector<std::string>{dir / "r/a/b/f.txt", dir / "r/a/b/", dir / "r/a/"}));
}

TEST(FolderWalk, EachFolderIsTakenRightAfterEverythingBeneathIt) {
    // With several entries per folder the order among siblings is the platform's, but a
    // folder's contents always come as one block directly before the folder itself.
    test::TempDir dir;
    for (const char* f : {"r/1.sdl", "r/a/2.sdl", "r/a/3.sdl", "r/a/x/4.sdl", "r/a/x/y/5.sdl", "r/b/6.sdl",
                          "r/7.sdl", "r/.hidden"}) {
        test::writeFile(dir / f, "");
    }
    test::makeFolders(dir / "r/empty");
    const std::vector<std::string> seen = walk(dir / "r");
    const std::vector<std::string> expected = {
        dir / "r/.hidden", dir / "r/1.sdl",     dir / "r/7.sdl",         dir / "r/a/",         dir / "r/a/2.sdl",
        dir / "r/a/3.sdl", dir / "r/a/x/",      dir / "r/a/x/4.sdl",     dir / "r/a/x/y/",     dir / "r/a/x/y/5.sdl",
        dir / "r/b/",      dir / "r/b/6.sdl",   dir / "r/empty/",
    };
    // Comparing the sorted lists checks which entries came; the loop below checks their order.
    ASSERT_EQ(sorted(seen), expected);
    for (size_t i = 0; i < seen.size(); ++i) {
        if (seen[i].back() != '/') continue;
        // below counts the entries that lie under this folder. The trailing slash keeps a sibling
        // such as "r/ab" from matching "r/a/". Those entries must be exactly the ones just before
        // the folder: for "r/a/x/", below is 3, so the 3 entries before it must all start with
        // "r/a/x/".
        size_t below = 0;
        for (const std::string& s : seen) below += s.size() > seen[i].size() && s.starts_with(seen[i]);
        for (size_t k = i - below; k < i; ++k) {
            EXPECT_TRUE(seen[k].starts_with(seen[i])) << seen[k] << " should be beneath " << seen[i];
        }
    }
}

TEST(FolderWalk, EntriesCarryJoinedPathsNamesAndKinds) {
    test::TempDir dir;
    test::writeFile(dir / "r/file.sdl", "");
    test::writeFile(dir / "elsewhere/inner.sdl", "");
    test::makeFolders(dir / "r/sub");
    ASSERT_EQ(::symlink("../elsewhere", (dir / "r/to-folder").c_str()), 0);
    ASSERT_EQ(::symlink("file.sdl", (dir / "r/to-file").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (dir / "r/dangling").c_str()), 0);

    std::map<std::string, FolderEntry> byName;
    // The root is given with a trailing slash; the paths must still not come out with a double
    // slash.
    for (const FolderEntry& e : listFolder(dir / "r/")) byName[e.name] = e;
    ASSERT_EQ(byName.size(), 5u);  // never "." or ".."
    const std::map<std::string, bool> kinds = {
        {"file.sdl", false}, {"sub", true}, {"to-folder", true}, {"to-file", false}, {"dangling", false}};
    for (const auto& [name, folder] : kinds) {
        ASSERT_TRUE(byName.count(name)) << name;
        EXPECT_EQ(byName[name].isFolder, folder) << name;
        EXPECT_EQ(byName[name].path, dir / "r/" + name) << "one slash after a folder that ends in one";
    }

    // The shallow listing enters nothing; the walk enters a link to a folder.
    EXPECT_EQ(sorted(walk(dir / "r")),
              sorted({dir / "r/file.sdl", dir / "r/sub/", dir / "r/to-folder/", dir / "r/to-folder/inner.sdl",
                      dir / "r/to-file", dir / "r/dangling"}));
}

TEST(FolderWalk, EmptyPathListsTheWorkingFolder) {
    test::TempDir dir;
    test::writeFile(dir / "only.txt", "");
    std::vector<FolderEntry> entries;
    std::vector<std::string> walked;
    {
        // The working folder is changed only inside this block. An empty path lists it, and the
        // entries come back as bare names with no "./" in front.
        const test::ScopedWorkingFolder cwd(dir.path());
        entries = listFolder("");
        walked = walk("");
    }
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, "only.txt");
    EXPECT_EQ(walked, std::vector<std::string>{"only.txt"});
}

TEST(FolderWalk, LinksBackToTheWalkPathAreVisitedButNotEntered) {
    test::TempDir dir;
    test::writeFile(dir / "r/a/f.sdl", "");
    test::writeFile(dir / "r/b/c/g.sdl", "");
    ASSERT_EQ(::symlink("..", (dir / "r/a/up").c_str()), 0);       // back to the walk's root
    ASSERT_EQ(::symlink(".", (dir / "r/a/self").c_str()), 0);      // to the folder it stands in
    ASSERT_EQ(::symlink("..", (dir / "r/b/c/back").c_str()), 0);   // to a folder between
    ASSERT_EQ(::symlink("../a", (dir / "r/b/to-a").c_str()), 0);   // a sibling, not on the path: entered

    // up, self and back are listed as folders but not entered. to-a resolves to r/a, which is off
    // the current path, so it is entered. Beneath to-a, up resolves to r and self to r/a; both are
    // on the path at that point, so neither is entered.
    EXPECT_EQ(sorted(walk(dir / "r")),
              sorted({dir / "r/a/", dir / "r/a/f.sdl", dir / "r/a/up/", dir / "r/a/self/", dir / "r/b/",
                      dir / "r/b/c/", dir / "r/b/c/g.sdl", dir / "r/b/c/back/", dir / "r/b/to-a/",
                      dir / "r/b/to-a/f.sdl", dir / "r/b/to-a/up/", dir / "r/b/to-a/self/"}));
}

TEST(FolderWalk, EnterPredicateLeavesAFoldersContentsOut) {
    test::TempDir dir;
    test::writeFile(dir / "r/keep/k.txt", "");
    test::writeFile(dir / "r/out/o.txt", "");
    WalkOptions options;
    // The predicate sees each folder entry. out/ is still reported, but o.txt, which lies inside
    // it, is not.
    options.enter = [](const FolderEntry& e) { return e.name != "out"; };
    EXPECT_EQ(sorted(walk(dir / "r", options)), sorted({dir / "r/keep/", dir / "r/keep/k.txt", dir / "r/out/"}));
}

TEST(FolderWalk, AFolderThatCannotBeListedIsAFailureNamingIt) {
    test::TempDir dir;
    test::writeFile(dir / "file.txt", "");
    // A walk whose root is a file fails in the same wording as a listing that fails.
    EXPECT_EQ(failureOf([&] { walk(dir / "file.txt"); }),
              "cannot list folder '" + dir / "file.txt" + "': Not a directory");
    EXPECT_EQ(failureOf([&] { listFolder(dir / "missing"); }),
              "cannot list folder '" + dir / "missing" + "': No such file or directory");
}

TEST(FolderWalk, ANameThatIsNotUtf8IsAFailureNamingTheFolderAndTheBytes) {
    test::TempDir dir;
    test::writeFile(dir / "r/ok.sdl", "");
    // The name holds the byte \xE9 on its own, which is not valid UTF-8, and a newline. The
    // message writes both out as escapes.
    test::writeFile(dir / "r/sub/caf\xE9\n.sdl", "");
    test::writeFile(dir / "flat/\xFF", "");
    // The failure names r/sub, the folder that holds the bad name, not the root of the walk.
    const std::string below = "cannot list folder '" + dir / "r/sub" + "': the name caf\\xE9\\n.sdl is not valid UTF-8";
    EXPECT_EQ(failureOf([&] { walk(dir / "r"); }), below);
    EXPECT_EQ(failureOf([&] { listFolder(dir / "flat"); }),
              "cannot list folder '" + dir / "flat" + "': the name \\xFF is not valid UTF-8");
    {
        const test::ScopedWorkingFolder cwd(dir / "flat");
        // With the working folder as the target, the message names it '.'.
        EXPECT_EQ(failureOf([&] { listFolder(""); }), "cannot list folder '.': the name \\xFF is not valid UTF-8");
    }
    // Valid names of every script pass.
    test::writeFile(dir / "fine/\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.sdl", "");
    EXPECT_EQ(listFolder(dir / "fine").size(), 1u);
}

TEST(FolderWalk, AFolderBelowThatCannotBeListedEndsTheWalk) {
    // 000: the folder cannot be opened. 0400: its listing opens but its entries cannot be
    // examined, so the folder inside it (still listed as one) cannot be opened.
    const std::pair<mode_t, std::string> cases[] = {{0000, "r/locked"}, {0400, "r/locked/inner"}};
    test::TempDir dir;
    // Run as the other user, since the superuser could still open folders whose mode forbids it.
    test::runUnprivileged(dir.path(), [&] {
        for (const auto& [mode, failing] : cases) {
            // std::to_string writes the mode in decimal, so the folders are named mode-0 and
            // mode-256 (0400 in octal).
            const std::string d = dir / ("mode-" + std::to_string(mode));
            test::writeFile(d + "/r/locked/inner/x.sdl", "");
            ASSERT_EQ(::chmod((d + "/r/locked").c_str(), mode), 0);
            // The walk stops at the first folder it cannot list and names that folder.
            EXPECT_EQ(failureOf([&] { walk(d + "/r"); }),
                      "cannot list folder '" + d + "/" + failing + "': Permission denied")
                << "mode " << mode;
            ::chmod((d + "/r/locked").c_str(), 0700);
        }
    });
}

}  // namespace
}  // namespace varnolt
