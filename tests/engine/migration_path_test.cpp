/*
 * Tests findMigrationPath, which walks a folder tree, treats each entry named exactly from-to.sdl
 * as a step between two versions, and returns the chain with the fewest such files as paths built
 * on the search folder text. expectPaths prefixes each expected relative name with the folder and
 * a slash before comparing. listedFirst lets tests whose outcome depends on the platform's listing
 * order pick the expected result from that order. Cases cover ties, duplicate steps, cycles, empty
 * versions, exact name matching, links, path text, missing folders, and listing failures, which
 * are thrown and read through failureOf.
 */
#include "engine/migration_path.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/test_support.hpp"
#include "tests/support/unprivileged.hpp"

namespace varnolt {
namespace {

using Files = std::vector<std::string>;

struct PathCase {
    std::string from;
    std::string to;
    Files expected;  // relative to the search folder
};

// Runs every case against one search folder and compares with the expected files.
void expectPaths(const std::string& folder, const std::vector<PathCase>& cases) {
    for (const PathCase& c : cases) {
        Files expected;
        // An empty expected list stays empty and stands for no chain found.
        for (const std::string& f : c.expected) expected.push_back(folder + "/" + f);
        EXPECT_EQ(findMigrationPath(folder, c.from, c.to), expected) << "'" << c.from << "' -> '" << c.to << "'";
    }
}

// The first of `names` in the platform's listing of `folder`.
std::string listedFirst(const std::string& folder, const Files& names) {
    // Entries come in the platform's listing order, not the order of names, so the result is
    // whichever of names appears first. It is empty if none is present.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        for (const std::string& n : names) {
            if (entry.path().filename() == n) return n;
        }
    }
    return {};
}

using test::failureOf;

TEST(MigrationPath, FewestFilesWinWhereverTheyLieInTheWalk) {
    test::TempDir dir;
    test::makeRulesTree(dir.path(), {"rules/5.15-5.16.sdl", "rules/qt/5.16-6.0.sdl", "rules/qt/5.15-6.0.sdl",
                                     "rules/qt/6.0-6.1.SDL", "rules/readme.txt"});
    // 5.15 could reach 6.0 through 5.16 in two files, but the single file in qt wins even though
    // it lies deeper than 5.15-5.16.sdl. A version asked for itself gives nothing.
    expectPaths(dir / "rules", {
                                   {"5.15", "6.0", {"qt/5.15-6.0.sdl"}},
                                   {"5.15", "5.16", {"5.15-5.16.sdl"}},
                                   {"5.16", "6.0", {"qt/5.16-6.0.sdl"}},
                                   {"6.0", "6.1", {}},   // .SDL is not .sdl
                                   {"6.0", "5.15", {}},  // edges lead one way only
                                   {"5.15", "5.15", {}},
                                   {"5.16", "6.1", {}},
                               });
}

TEST(MigrationPath, EqualLengthChainsFollowTheFirstEdgeInWalkOrder) {
    test::TempDir dir;
    test::makeRulesTree(dir.path(),
                        {"r/a/2-3.sdl", "r/a/1-2.sdl", "r/b/1-4.sdl", "r/b/4-3.sdl", "r/b/3-5.sdl", "r/1-2.sdl"});
    // The three edges leaving 1 come in the order in which r lists a, b and 1-2.sdl; whichever
    // comes first decides the chain. Listing a first is the ordering of the worked example.
    const std::string first = listedFirst(dir / "r", {"a", "b", "1-2.sdl"});
    struct Outcome {
        Files to5;
        Files to3;
    };
    // With a listed first, a/1-2.sdl and a/2-3.sdl reach 3 in two files, tying b/1-4.sdl and
    // b/4-3.sdl. The chain through a is kept and extended by b/3-5.sdl to reach 5.
    const std::map<std::string, Outcome> byFirst = {
        {"a", {{"a/1-2.sdl", "a/2-3.sdl", "b/3-5.sdl"}, {"a/1-2.sdl", "a/2-3.sdl"}}},
        {"b", {{"b/1-4.sdl", "b/4-3.sdl", "b/3-5.sdl"}, {"b/1-4.sdl", "b/4-3.sdl"}}},
        {"1-2.sdl", {{"1-2.sdl", "a/2-3.sdl", "b/3-5.sdl"}, {"1-2.sdl", "a/2-3.sdl"}}},
    };
    // Stops if the listing held none of the three names, which would leave no outcome to compare.
    ASSERT_TRUE(byFirst.count(first)) << first;
    const Outcome& outcome = byFirst.at(first);
    // 4 to 5 has only one route, so this expectation does not depend on listing order.
    expectPaths(dir / "r", {{"1", "5", outcome.to5}, {"1", "3", outcome.to3}, {"4", "5", {"b/4-3.sdl", "b/3-5.sdl"}}});
}

TEST(MigrationPath, SamePairInTwoFoldersUsesTheOneMetFirst) {
    test::TempDir dir;
    test::makeRulesTree(dir.path(), {"r/a/1-2.sdl", "r/b/1-2.sdl"});
    // Both folders hold a 1 to 2 step; the result is the file in whichever folder the listing
    // gives first.
    const std::string first = listedFirst(dir / "r", {"a", "b"});
    expectPaths(dir / "r", {{"1", "2", {first + "/1-2.sdl"}}});
}

TEST(MigrationPath, CyclesChainsAndSelfEdgesEnd) {
    test::TempDir dir;
    test::makeRulesTree(dir.path(), {"r/1-2.sdl", "r/2-1.sdl", "r/2-3.sdl", "r/3-3.sdl", "r/6.0-6.0.sdl"});
    // The 1-2 and 2-1 cycle and the self-edges 3-3 and 6.0-6.0 must not make the search run
    // forever. A version asked for itself gives nothing, even where a self-edge exists.
    expectPaths(dir / "r", {
                               {"1", "2", {"1-2.sdl"}},
                               {"2", "1", {"2-1.sdl"}},
                               {"1", "3", {"1-2.sdl", "2-3.sdl"}},
                               {"3", "1", {}},
                               {"1", "4", {}},
                               {"6.0", "6.0", {}},
                               {"3", "3", {}},
                           });
}

TEST(MigrationPath, EmptyVersionsAreStepsLikeAnyOther) {
    test::TempDir dir;
    // a-.sdl is a step from a to the empty version and -c.sdl a step from it to c, so a reaches c
    // in two files. -.sdl is a self-edge of the empty version.
    test::makeRulesTree(dir.path(), {"r/a-.sdl", "r/-c.sdl", "r/-.sdl"});
    expectPaths(dir / "r", {
                               {"a", "c", {"a-.sdl", "-c.sdl"}},
                               {"a", "", {"a-.sdl"}},
                               {"", "c", {"-c.sdl"}},
                               {"", "", {}},
                               {"c", "a", {}},
                           });
}

TEST(MigrationPath, OnlyNamesOfExactlyVersionDashVersionDotSdlGiveEdges) {
    test::TempDir dir;
    // Names with two or more dashes give no edge, and neither do names whose ending is not exactly
    // .sdl, the bare .sdl, 12.sdl without a dash, or a .txt file inside a folder named like a
    // step.
    test::makeRulesTree(dir.path(), {"r/a-b-c.sdl", "r/a--b.sdl", "r/1-2.SDL", "r/1-2.Sdl", "r/1-2.sdl.bak",
                                     "r/1-2.sdlx", "r/.sdl", "r/12.sdl", "r/x-y.sdl/y-z.sdl", "r/.h-i.sdl",
                                     "r/Alpha-Beta.sdl", "r/ 7 - 8 .sdl", "r/5-6.00.sdl", "r/sub.sdl/p-q.txt"});
    expectPaths(dir / "r", {
                               {"a", "b", {}},
                               {"a", "b-c", {}},
                               {"a", "", {}},
                               {"1", "2", {}},
                               {"x", "y", {}},                     // a folder gives no edge ...
                               {"y", "z", {"x-y.sdl/y-z.sdl"}},    // ... but its contents do
                               {".h", "i", {".h-i.sdl"}},          // hidden files count
                               {"Alpha", "Beta", {"Alpha-Beta.sdl"}},
                               {"alpha", "Beta", {}},              // byte for byte
                               {" 7 ", " 8 ", {" 7 - 8 .sdl"}},    // nothing trimmed
                               {"7", "8", {}},
                               {"5", "6.0", {}},                   // not read as numbers
                               {"5", "6.00", {"5-6.00.sdl"}},
                               {"p", "q", {}},
                           });
}

TEST(MigrationPath, LinksAreWalkedAndALinkLoopEnds) {
    test::TempDir dir;
    test::makeRulesTree(dir.path(), {"r/sub/1-2.sdl", "elsewhere/2-3.sdl", "plain.txt"});
    // back points at r itself, so the walk could come round again; it must still end, and 1 to 2
    // still gives sub/1-2.sdl.
    ASSERT_EQ(::symlink("..", (dir / "r/sub/back").c_str()), 0);
    ASSERT_EQ(::symlink("../elsewhere", (dir / "r/linked").c_str()), 0);
    ASSERT_EQ(::symlink("../plain.txt", (dir / "r/3-4.sdl").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dir / "r/4-5.sdl").c_str()), 0);  // dangling: still a file name
    // linked leads into elsewhere for the 2-3 step. 3-4.sdl points at a .txt file and 4-5.sdl
    // points nowhere, yet both count by their link names, so the 1 to 5 chain is four files long.
    expectPaths(dir / "r", {
                               {"1", "2", {"sub/1-2.sdl"}},
                               {"1", "5", {"sub/1-2.sdl", "linked/2-3.sdl", "3-4.sdl", "4-5.sdl"}},
                           });
}

TEST(MigrationPath, PathsKeepTheSearchFolderTextAsGiven) {
    test::TempDir dir;
    test::makeRulesTree(dir.path(), {"r/q/1-2.sdl"});
    // Results are the folder text with the relative name appended: ./, // and .. are kept, and no
    // slash is added after a trailing one.
    EXPECT_EQ(findMigrationPath(dir / "r/", "1", "2"), Files{dir / "r/q/1-2.sdl"});
    EXPECT_EQ(findMigrationPath(dir / "./r//", "1", "2"), Files{dir / "./r//q/1-2.sdl"});
    EXPECT_EQ(findMigrationPath(dir / "r/q/../q", "1", "2"), Files{dir / "r/q/../q/1-2.sdl"});
}

TEST(MigrationPath, MissingOrEmptyFolderGivesNothing) {
    test::TempDir dir;
    test::makeFolders(dir / "empty");
    test::makeRulesTree(dir.path(), {"none/readme.txt"});
    EXPECT_EQ(findMigrationPath(dir / "missing", "1", "2"), Files{});
    EXPECT_EQ(findMigrationPath(dir / "empty", "1", "2"), Files{});
    // none exists but holds only readme.txt, so it has no edges.
    EXPECT_EQ(findMigrationPath(dir / "none", "1", "2"), Files{});
}

TEST(MigrationPath, SearchFolderThatIsAFileIsAListingFailure) {
    test::TempDir dir;
    test::makeRulesTree(dir.path(), {"1-2.sdl"});
    // A file given as the search folder throws rather than giving an empty result, and the message
    // carries the path and the platform's reason.
    EXPECT_EQ(failureOf([&] { findMigrationPath(dir / "1-2.sdl", "1", "2"); }),
              "cannot list folder '" + dir / "1-2.sdl" + "': Not a directory");
}

TEST(MigrationPath, UnlistableFolderBelowFailsWhateverIsAsked) {
    test::TempDir dir;
    test::runUnprivileged(dir.path(), [&] {
        test::makeRulesTree(dir.path(), {"r/1-2.sdl", "r/locked/2-3.sdl"});
        // With mode 0, listing locked fails for the unprivileged process; the mode is restored
        // afterwards.
        ASSERT_EQ(::chmod((dir / "r/locked").c_str(), 0), 0);
        // The whole walk comes before the search, so even 1 -> 2, found without the locked
        // folder, and 1 -> 1 fail.
        for (const auto& [from, to] : {std::pair{"1", "2"}, std::pair{"1", "1"}}) {
            EXPECT_EQ(failureOf([&] { findMigrationPath(dir / "r", from, to); }),
                      "cannot list folder '" + dir / "r/locked" + "': Permission denied");
        }
        ::chmod((dir / "r/locked").c_str(), 0700);
    });
}

}  // namespace
}  // namespace varnolt
