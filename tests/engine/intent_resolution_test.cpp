#include "engine/intent_resolution.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/test_support.hpp"
#include "tests/support/unprivileged.hpp"

namespace varnolt {
namespace {

using Files = std::vector<std::string>;

struct ExampleCase {
    Files existing;    // below the working folder
    Files expected;
};

TEST(IntentResolution, DeepestLevelWinsOwnBeforeDefaultRootLast) {
    const ExampleCase cases[] = {
        {{"rules/linux/fix.sdl", "rules/linux/ubuntu/default/fix.sdl"}, {"rules/linux/ubuntu/default/fix.sdl"}},
        {{"rules/linux/ubuntu/fix.sdl", "rules/linux/ubuntu/default/fix.sdl"}, {"rules/linux/ubuntu/fix.sdl"}},
        {{"rules/linux/default/fix.sdl", "rules/fix.sdl"}, {"rules/linux/default/fix.sdl"}},
        {{"rules/fix.sdl", "rules/default/fix.sdl"}, {"rules/fix.sdl"}},
        {{"rules/default/fix.sdl"}, {"rules/default/fix.sdl"}},
        {{"rules/linux/ubuntu/other.sdl", "rules/linux/Fix.sdl", "rules/linux/fix.SDL"}, {}},
        {{}, {}},
    };
    // Empty pieces repeat a level and never change the outcome.
    const std::string contexts[] = {"linux/ubuntu", "/linux//ubuntu/", "linux/ubuntu/", "//linux/ubuntu"};
    for (const ExampleCase& c : cases) {
        test::TempDir dir;
        test::makeFolders(dir / "rules/linux/ubuntu");
        test::makeRulesTree(dir.path(), c.existing);
        // Relative roots stay relative.
        test::ScopedWorkingFolder cwd(dir.path());
        for (const std::string& context : contexts) {
            EXPECT_EQ(resolveIntent("rules", context, "fix"), c.expected)
                << "context " << context << ", first entry " << (c.existing.empty() ? "" : c.existing[0]);
        }
    }
}

struct EdgeCase {
    std::string context;
    std::string intent;
    Files existing;    // below the temporary folder; the rules root is its "rules"
    std::string expected;  // relative to the temporary folder, "" for none
};

TEST(IntentResolution, PiecesAndIntentsAreJoinedUnchanged) {
    const EdgeCase cases[] = {
        // An empty context tests only the root.
        {"", "fix", {"rules/fix.sdl"}, "rules/fix.sdl"},
        {"", "fix", {"rules/linux/fix.sdl"}, ""},
        // "\" does not cut: one level named linux\ubuntu.
        {"linux\\ubuntu", "fix", {"rules/linux/fix.sdl"}, ""},
        {"linux\\ubuntu", "fix", {"rules/linux/fix.sdl", "rules/linux\\ubuntu/fix.sdl"}, "rules/linux\\ubuntu/fix.sdl"},
        // "." and ".." stay in the path; the file system resolves them when testing.
        {".", "fix", {"rules/fix.sdl"}, "rules/./fix.sdl"},
        {"..", "fix", {"fix.sdl", "rules/fix.sdl"}, "rules/../fix.sdl"},
        {"linux/..", "fix", {"rules/linux/x", "rules/fix.sdl"}, "rules/linux/../fix.sdl"},
        {"linux/..", "fix", {"rules/fix.sdl"}, "rules/fix.sdl"},  // no linux: ".." cannot climb out of it
        // A leading "/" is an empty piece, not a move to the top of the file system.
        {"/etc", "fix", {"rules/etc/fix.sdl"}, "rules/etc/fix.sdl"},
        {"/", "fix", {"rules/default/fix.sdl"}, "rules/default/fix.sdl"},
        // An intent with "/" names a file in a sub-folder of each level.
        {"linux", "net/fix", {"rules/linux/default/net/fix.sdl", "rules/net/fix.sdl"}, "rules/linux/default/net/fix.sdl"},
        {"linux", "net/fix", {"rules/net/fix.sdl"}, "rules/net/fix.sdl"},
        // A folder passes the existence test like a file.
        {"linux", "fix", {"rules/linux/fix.sdl/inside"}, "rules/linux/fix.sdl"},
        // An empty intent is not refused: its file is ".sdl".
        {"", "", {"rules/.sdl"}, "rules/.sdl"},
        // Letter case counts.
        {"Linux", "fix", {"rules/linux/fix.sdl"}, ""},
    };
    for (const EdgeCase& c : cases) {
        test::TempDir dir;
        test::makeRulesTree(dir.path(), c.existing);
        const Files expected = c.expected.empty() ? Files{} : Files{dir / c.expected};
        EXPECT_EQ(resolveIntent(dir / "rules", c.context, c.intent), expected)
            << "context '" << c.context << "', intent '" << c.intent << "'";
    }
}

TEST(IntentResolution, DanglingLinkCountsAsAnEntry) {
    test::TempDir dir;
    test::makeFolders(dir / "rules/linux");
    ASSERT_EQ(::symlink("nowhere", (dir / "rules/linux/fix.sdl").c_str()), 0);
    EXPECT_EQ(resolveIntent(dir / "rules", "linux", "fix"), Files{dir / "rules/linux/fix.sdl"});
}

TEST(IntentResolution, AbsoluteIntentMakesEveryCandidateTheSamePath) {
    test::TempDir dir;
    test::makeRulesTree(dir.path(), {"abs/fix.sdl", "rules/linux/fix.sdl"});
    EXPECT_EQ(resolveIntent(dir / "rules", "linux", dir / "abs/fix"), Files{dir / "abs/fix.sdl"});
    EXPECT_EQ(resolveIntent(dir / "rules", "linux", dir / "abs/none"), Files{});
}

TEST(IntentResolution, MissingRootOrUnreadableLevelOnlyFailsItsTests) {
    test::TempDir dir;
    EXPECT_EQ(resolveIntent(dir / "missing", "linux/ubuntu", "fix"), Files{});
    test::runUnprivileged(dir.path(), [&] {
        test::makeRulesTree(dir.path(), {"rules/linux/fix.sdl", "rules/linux/ubuntu/fix.sdl"});
        ASSERT_EQ(::chmod((dir / "rules/linux/ubuntu").c_str(), 0), 0);
        EXPECT_EQ(resolveIntent(dir / "rules", "linux/ubuntu", "fix"), Files{dir / "rules/linux/fix.sdl"});
        ::chmod((dir / "rules/linux/ubuntu").c_str(), 0700);
    });
}

}  // namespace
}  // namespace varnolt
