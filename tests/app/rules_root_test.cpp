/*
 * Tests the helpers that find the rules inside an unpacked or chosen folder. topLevelDirectories
 * lists the folder entries of a folder, archiveRoot picks the folder that stands for an unpacked
 * archive, and chooseRulesRoot decides whether to step into a "rules" entry. makeTree builds each
 * tree: a trailing "/" marks a folder, "name->target" a symbolic link, and other names files
 * holding "x". The last test chains archiveRoot into chooseRulesRoot, the way a downloaded pack is
 * handled.
 */
#include "app/rules_root.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "tests/support/test_support.hpp"

namespace varnolt::test {
namespace {

namespace fs = std::filesystem;

TEST(TopLevelDirectories, KeepsFoldersAndLinksToFoldersOnly) {
    TempDir dir;
    const std::string u = dir / "u";
    makeTree(u, {"a/", ".hidden/", "a/inner/", "file.sdl", "to-a->a", "to-file->file.sdl", "dangling->nowhere"}, "x");
    // Links to folders count, while links to files and dangling links do not, and hidden folders
    // are included. The result's order is not fixed, so both sides are sorted.
    EXPECT_EQ(sorted(topLevelDirectories(u)), sorted({u + "/.hidden", u + "/a", u + "/to-a"}));
}

TEST(ArchiveRoot, PicksTheSubPathTheSingleFolderOrTheUnpackFolder) {
    struct Case {
        std::string what;
        std::vector<std::string> entries;
        std::string subPath;
        std::string root;  // relative to the unpack folder; "" is the unpack folder itself
    };
    // Without a sub-path, the root is the only top-level folder when there is exactly one, even
    // beside files. A hidden folder makes two, which keeps the unpack folder. A link to a folder
    // counts as that folder and is returned as the link. A given sub-path is joined on without
    // checking that it exists.
    const std::vector<Case> cases = {
        {"only files", {"README.md", "5.15-6.0.sdl"}, "", ""},
        {"nothing", {}, "", ""},
        {"one folder beside files", {"pack-main/", "README.md", "LICENSE"}, "", "pack-main"},
        {"two folders, one hidden", {"pack-main/", ".git/"}, "", ""},
        {"a link to a folder, not entered", {"target-outside->..", "file"}, "", "target-outside"},
        {"a link to a file is no folder", {"pack-main/", "f->README.md", "README.md"}, "", "pack-main"},
        {"sub-path, not tested", {"pack-main/", "other/"}, "pack-main/lib", "pack-main/lib"},
        {"sub-path that does not exist", {"pack-main/"}, "nowhere", "nowhere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string u = dir / "u";
        makeTree(u, c.entries, "x");
        EXPECT_EQ(archiveRoot(u, c.subPath), c.root.empty() ? u : u + "/" + c.root);
    }
}

TEST(ArchiveRoot, ListsOnlyWithoutASubPath) {
    TempDir dir;
    const std::string missing = dir / "missing";
    // With a sub-path nothing is listed, so a missing folder is fine. Without one, the listing
    // fails with runtime_error.
    EXPECT_EQ(archiveRoot(missing, "pack-main/lib"), missing + "/pack-main/lib");
    EXPECT_THROW(archiveRoot(missing, ""), std::runtime_error);
    EXPECT_THROW(topLevelDirectories(missing), std::runtime_error);
}

TEST(ChooseRulesRoot, MovesIntoRulesUnlessTheRootHoldsItsOwn) {
    struct Case {
        std::string what;
        std::vector<std::string> entries;
        std::string domain;
        bool intoRules;
    };
    // chooseRulesRoot moves into rules only when an entry named rules exists, of any kind. For any
    // domain but "filesystem", an entry whose name ends in lower-case ".sdl", ".sdl" itself
    // included, keeps the root. For "filesystem", a lower-case linux, windows, mac, bsd or darwin
    // entry keeps it, and .sdl files do not. The domain is matched exactly, so "Filesystem" takes
    // the .sdl rule.
    const std::vector<Case> cases = {
        {"no rules entry", {"linux/", "5.15-6.0.sdl", "rulesx/"}, "code", false},
        {"no rules entry, filesystem", {"default/"}, "filesystem", false},
        {"rules folder alone", {"rules/", "README.md"}, "code", true},
        {"rules beside a rule file", {"rules/", "5.15-6.0.sdl"}, "code", false},
        {"rules beside a folder ending in .sdl", {"rules/", "old.sdl/"}, "code", false},
        {"rules beside an entry named .sdl", {"rules/", ".sdl"}, "code", false},
        {"rules beside a link ending in .sdl", {"rules/", "x.sdl->nowhere"}, "code", false},
        {"rules beside capitals", {"rules/", "5.15-6.0.SDL"}, "code", true},
        {"rules beside a near miss", {"rules/", "a.sdlx", "sdl", "a-sdl"}, "code", true},
        {"a file named rules counts", {"rules", "README.md"}, "code", true},
        {"a dangling link named rules counts", {"rules->nowhere"}, "code", true},
        {"the candidate's own rules is not looked at", {"rules/rules/", "rules/x.sdl"}, "code", true},
        {"rules and linux in code", {"rules/", "linux/"}, "code", true},
        {"rules and linux", {"rules/", "linux/"}, "filesystem", false},
        {"rules and a file named linux", {"rules/", "linux"}, "filesystem", false},
        {"rules and windows", {"rules/", "windows/"}, "filesystem", false},
        {"rules and mac", {"rules/", "mac/"}, "filesystem", false},
        {"rules and bsd", {"rules/", "bsd/"}, "filesystem", false},
        {"rules and darwin", {"rules/", "darwin/"}, "filesystem", false},
        {"rules and Linux", {"rules/", "Linux/", "macos/"}, "filesystem", true},
        {"rules and a rule file, filesystem", {"rules/", "5.15-6.0.sdl"}, "filesystem", true},
        {"Filesystem takes the .sdl scan", {"rules/", "linux/"}, "Filesystem", true},
        {"Filesystem takes the .sdl scan, keeping", {"rules/", "a.sdl"}, "Filesystem", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string root = dir / "root";
        makeTree(root, c.entries, "x");
        EXPECT_EQ(chooseRulesRoot(root, c.domain), c.intoRules ? root + "/rules" : root);
    }
}

TEST(ChooseRulesRoot, ARootThatDoesNotExistStays) {
    TempDir dir;
    // A missing root comes back unchanged rather than throwing.
    EXPECT_EQ(chooseRulesRoot(dir / "nowhere", "code"), dir / "nowhere");
}

TEST(ChooseRulesRoot, AnEmptyRootLooksAtTheWorkingFolder) {
    TempDir dir;
    const ScopedWorkingFolder cwd(dir.path());
    // An empty root means the working folder, and a chosen rules folder comes back as the relative
    // "rules". A .sdl file in the working folder keeps the empty root.
    EXPECT_EQ(chooseRulesRoot("", "code"), "");
    makeFolders(dir / "rules");
    EXPECT_EQ(chooseRulesRoot("", "code"), "rules");
    EXPECT_EQ(chooseRulesRoot("", "filesystem"), "rules");
    writeFile(dir / "5.15-6.0.sdl", "");
    EXPECT_EQ(chooseRulesRoot("", "code"), "");
}

// The archive of a downloaded pack: one top-level folder beside a file, with the rules in a
// "rules" folder beside other content.
TEST(RulesRootOfAnArchive, OneTopLevelFolderThenItsRulesFolder) {
    TempDir dir;
    const std::string u = dir / "u";
    makeTree(u, {"README.md", "pack-main/", "pack-main/rules/", "pack-main/README.md", "pack-main/LICENSE"}, "x");
    // A README beside the single folder does not stop archiveRoot from choosing pack-main, and its
    // rules folder is then chosen.
    EXPECT_EQ(chooseRulesRoot(archiveRoot(u, ""), "code"), u + "/pack-main/rules");

    makeFolders(u + "/.cache");  // a second folder, hidden: the unpack folder is the root
    EXPECT_EQ(chooseRulesRoot(archiveRoot(u, ""), "code"), u);
    // A sub-path bypasses both the listing and the rules check, because lib has no rules entry.
    EXPECT_EQ(chooseRulesRoot(archiveRoot(u, "pack-main/lib"), "code"), u + "/pack-main/lib");
}

}  // namespace
}  // namespace varnolt::test
