// Local ZIP and tar.gz archives as the rules source: unpacked once into the download cache,
// the rules root found inside, and failed unpackings that leave nothing a later run reuses.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "system/md5.hpp"
#include "system/paths.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/unprivileged.hpp"
#include "tests/support/zip_writer.hpp"

namespace varnolt::test {
namespace {

namespace fs = std::filesystem;

class ArchiveRules : public ArchiveFixture {};

// An archive whose rules sit in a "rules" folder of its one top-level folder.
void makePack(const std::string& cwd, const std::string& name) {
    const std::string archive = cwd + "/" + name;
    if (name.size() > 4 && name.substr(name.size() - 4) == ".zip") {
        writeZip(archive, {{"README.md", "readme", 8},
                           {"pack-main/", "", 0},
                           {"pack-main/README.md", "readme", 8},
                           {"pack-main/LICENSE", "license", 8},
                           {"pack-main/rules/5.15-6.0.sdl", kRule, 8}});
        return;
    }
    writeFile(cwd + "/pack-src/README.md", "readme");
    writeFile(cwd + "/pack-src/pack-main/README.md", "readme");
    writeFile(cwd + "/pack-src/pack-main/LICENSE", "license");
    writeFile(cwd + "/pack-src/pack-main/rules/5.15-6.0.sdl", kRule);
    shell("tar -czf '" + name + "' -C pack-src . && rm -r pack-src", cwd);
}

TEST_F(ArchiveRules, AnArchiveIsUnpackedOnceAndItsRulesRootFound) {
    for (const std::string name : {"pack.zip", "pack.tar.gz", "pack.tgz"}) {
        SCOPED_TRACE(name);
        makePack(dir.path(), name);
        writeFile(dir / "src/a.py", "old_call()\n");
        const std::string ruleFile = unpackFolder(name) + "/pack-main/rules/5.15-6.0.sdl";

        ProgramRun first = run(name);
        EXPECT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(first.out, success(ruleFile));
        EXPECT_EQ(readFile(dir / "src/a.py"), "new_call()\n");

        // A later run uses the unpack folder, even with the archive gone, and a sub-path
        // inside it names the root directly.
        fs::remove(dir / name);
        writeFile(dir / "src/a.py", "old_call()\n");
        ProgramRun later = run(name + "/pack-main/rules");
        EXPECT_EQ(later.status, 0) << later.err;
        EXPECT_EQ(later.out, success(ruleFile));
        EXPECT_EQ(readFile(dir / "src/a.py"), "new_call()\n");
    }
    std::set<std::string> entries;
    for (const std::string name : {"pack.zip", "pack.tar.gz", "pack.tgz"}) {
        entries.insert(md5Hex(name));
        entries.insert(md5Hex(name) + ".origin");  // what it was unpacked from, beside it
    }
    EXPECT_EQ(namesIn(cache()), entries);
}

TEST_F(ArchiveRules, EachProjectsArchiveOfOneNameGivesItsOwnRules) {
    for (const std::string project : {"projA", "projB"}) {
        writeFile(dir / (project + "/src/a.py"), "old_call()\n");
        writeZip(dir / (project + "/rules.zip"),
                 {{"5.15-6.0.sdl", "ruleset {\n    replace \"old_call\" \"" + project + "_call\"\n}\n", 8}});
    }
    const std::string ruleFile = cache() + "/" + md5Hex("rules.zip") + "/5.15-6.0.sdl";
    for (const std::string project : {"projA", "projB", "projA"}) {
        SCOPED_TRACE(project);
        writeFile(dir / (project + "/src/a.py"), "old_call()\n");
        const ProgramRun r = runVarnolt({"-R", "rules.zip", "-f", "5.15", "-t", "6.0", "-p", "src", "-i"},
                                        dir / project, {{"TMPDIR", dir / "tmp"}});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, success(ruleFile));
        EXPECT_EQ(readFile(dir / (project + "/src/a.py")), project + "_call()\n");
    }
}

TEST_F(ArchiveRules, RunsAtOnceOnAnArchiveNotYetUnpackedAllSucceed) {
    // Enough members that the unpackings overlap.
    std::vector<ZipEntry> members = {{"pack/5.15-6.0.sdl", kRule, 8}};
    for (int i = 0; i < 3000; ++i) members.push_back({"pack/docs/" + std::to_string(i) + ".txt", std::string(200, 'd'), 8});
    writeZip(dir / "pack.zip", members);
    const ProgramRun all = runCommand(
        "/bin/sh",
        {"-c",
         "for i in 1 2 3 4 5 6 7 8; do \"$0\" -R pack.zip -f 5.15 -t 6.0 -p src >out$i 2>err$i & done; wait",
         VARNOLT_BINARY},
        dir.path(), {{"TMPDIR", dir / "tmp"}});
    ASSERT_EQ(all.status, 0) << all.err;
    const std::string expected = "Migration path: 5.15 -> 6.0 using [\"" + unpackFolder("pack.zip") +
                                 "/pack/5.15-6.0.sdl\"]\nPlan: update src/a.py\n";
    for (int i = 1; i <= 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(readFile(dir / ("out" + std::to_string(i))), expected);
        EXPECT_EQ(readFile(dir / ("err" + std::to_string(i))), "");
    }
    EXPECT_EQ(namesIn(cache()), (std::set<std::string>{md5Hex("pack.zip"), md5Hex("pack.zip") + ".origin"}));
    EXPECT_EQ(namesIn(unpackFolder("pack.zip") + "/pack"), (std::set<std::string>{"5.15-6.0.sdl", "docs"}));
    EXPECT_EQ(namesIn(unpackFolder("pack.zip") + "/pack/docs").size(), 3000u);
}

TEST_F(ArchiveRules, ASubPathNamesTheRootInsideTheArchive) {
    writeZip(dir / "dl/pack.zip", {{"pack-main/lib/qt/5.15-6.0.sdl", kRule, 8}, {"other/x", "", 0}});
    ProgramRun r = run("dl/pack.zip/pack-main/lib/qt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, success(unpackFolder("dl/pack.zip") + "/pack-main/lib/qt/5.15-6.0.sdl"));
}

TEST_F(ArchiveRules, ARefusedMemberEndsTheRunAndPoisonsNothing) {
    writeZip(dir / "pack.zip", {{"5.15-6.0.sdl", kRule, 8}, {"../../../escaped.sdl", "escaped", 8}});
    ProgramRun bad = run("pack.zip");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("varnolt: refused ZIP member '../../../escaped.sdl'"), std::string::npos) << bad.err;
    EXPECT_EQ(readFile(dir / "src/a.py"), "old_call()\n");
    EXPECT_TRUE(namesIn(cache()).empty());
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        if (e.path().filename() == "escaped.sdl") ADD_FAILURE() << e.path();
    }
    EXPECT_FALSE(pathExists(folderPart(dir.path()) + "/escaped.sdl"));

    // Once the archive is mended, the next run unpacks it afresh.
    writeZip(dir / "pack.zip", {{"5.15-6.0.sdl", kRule, 8}});
    ProgramRun good = run("pack.zip");
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.out, success(unpackFolder("pack.zip") + "/5.15-6.0.sdl"));
}

TEST_F(ArchiveRules, AFailingTarPrintsItsLineAndPoisonsNothing) {
    writeFile(dir / "pack.tgz", "not gzip data at all");
    ProgramRun bad = run("pack.tgz");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "Error extracting archive.\n");
    EXPECT_TRUE(namesIn(cache()).empty());

    fs::remove(dir / "pack.tgz");
    makePack(dir.path(), "pack.tgz");
    ProgramRun good = run("pack.tgz");
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.out, success(unpackFolder("pack.tgz") + "/pack-main/rules/5.15-6.0.sdl"));
}

TEST_F(ArchiveRules, ACacheFolderOthersCouldWriteToIsNeverUsed) {
    makePack(dir.path(), "pack.zip");
    // A planted unpack folder with rules of someone else's, in a cache folder open to everyone.
    writeFile(unpackFolder("pack.zip") + "/5.15-6.0.sdl", "ruleset {\n    replace \"old_call\" \"planted\"\n}\n");
    struct Case {
        std::function<void()> prepare;
        std::string fault;
    };
    const Case cases[] = {
        {[&] { fs::permissions(cache(), fs::perms::all); }, "other users may write to it"},
        {[&] {
             fs::rename(cache(), dir / "elsewhere");
             fs::create_directory_symlink(dir / "elsewhere", cache());
         },
         "it is not a folder"},
    };
    for (const Case& c : cases) {
        c.prepare();
        ProgramRun r = run("pack.zip");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("refusing to use the cache folder " + cache() + ": " + c.fault), std::string::npos)
            << r.err;
        EXPECT_EQ(readFile(dir / "src/a.py"), "old_call()\n");
    }
}

// Gives `path` and everything below it to the user nobody, links as links.
void giveToNobody(const std::string& path) {
    const auto [uid, gid] = nobodyIds();
    ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
    if (!fs::is_directory(fs::symlink_status(path))) return;
    for (const auto& e : fs::recursive_directory_iterator(path)) ASSERT_EQ(::lchown(e.path().c_str(), uid, gid), 0);
}

TEST_F(ArchiveRules, AnotherUsersCacheFolderIsPassedOverForOneOfThisUsersOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs the superuser to make it";
    makePack(dir.path(), "pack.zip");
    const std::string own = cache() + "-" + std::to_string(::geteuid());
    const std::string ownRules = own + "/" + md5Hex("pack.zip") + "/pack-main/rules/5.15-6.0.sdl";
    // Another user's cache folder, holding rules of theirs under this archive's name.
    writeFile(unpackFolder("pack.zip") + "/5.15-6.0.sdl", "ruleset {\n    replace \"old_call\" \"planted\"\n}\n");
    giveToNobody(cache());
    ProgramRun r = run("pack.zip");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, success(ownRules));
    EXPECT_EQ(readFile(dir / "src/a.py"), "new_call()\n");
    EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all);

    // A link of another user's at the shared name is passed over in the same way.
    fs::rename(cache(), dir / "moved");
    fs::create_directory_symlink(dir / "moved", cache());
    giveToNobody(cache());
    writeFile(dir / "src/a.py", "old_call()\n");
    r = run("pack.zip");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, success(ownRules));

    // When this user's own name belongs to another user too, the run is refused.
    giveToNobody(own);
    writeFile(dir / "src/a.py", "old_call()\n");
    r = run("pack.zip");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("refusing to use the cache folder " + own + ": another user owns it"), std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(dir / "src/a.py"), "old_call()\n");
}

// Another user who may write the folder that holds the temporary folder swaps it, again and
// again, for one of theirs holding a cache with rules of their own under the archive's names.
// No run ever applies them: the cache folder is checked once it is open, and every later step
// reaches it through the open folder. A run may fail when it finds only the other user's cache.
TEST_F(ArchiveRules, SwappingTheFoldersAboveTheCacheNeverRedirectsARun) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
    makePack(dir.path(), "pack.zip");
    const std::string archive = dir / "pack.zip";
    const std::string shared = dir / "shared";  // the other user may write here
    const std::string tmp = shared + "/tmp";
    const std::map<std::string, std::string> env = {{"TMPDIR", tmp}};
    const std::vector<std::string> args = {"-R", archive, "-f", "5.15", "-t", "6.0", "-p", "src"};

    // A first run unpacks the archive into this user's cache.
    makeFolders(shared);
    giveToNobody(shared);
    fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);  // the way to it
    ProgramRun first = runVarnolt(args, dir.path(), env);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string planned = first.out;

    // The other user's copy, which changes nothing the real rules change.
    for (const std::string name : {"varnolt-engine-cache", "varnolt-engine-cache-0"}) {
        const std::string unpacked = shared + "/theirs/" + name + "/" + md5Hex(archive);
        writeFile(unpacked + "/pack-main/rules/5.15-6.0.sdl", "ruleset {\n    replace \"zz\" \"yy\"\n}\n");
    }
    giveToNobody(shared + "/theirs");
    UnprivilegedChild swapper([&] {
        const std::string mine = shared + "/mine";
        const std::string theirs = shared + "/theirs";
        for (;;) {
            ::rename(tmp.c_str(), mine.c_str());
            ::rename(theirs.c_str(), tmp.c_str());
            ::rename(tmp.c_str(), theirs.c_str());
            ::rename(mine.c_str(), tmp.c_str());
        }
    });
    ASSERT_TRUE(swapper.started());

    int planning = 0;
    int redirected = 0;
    for (int i = 0; i < 150; ++i) {
        const ProgramRun r = runVarnolt(args, dir.path(), env);
        if (r.status == 0 && r.out == planned) ++planning;
        if (r.status == 0 && r.out != planned) ++redirected;
    }
    swapper.stop();
    EXPECT_EQ(redirected, 0);
    EXPECT_GT(planning, 0);
}

TEST_F(ArchiveRules, ANewCacheFolderIsThisUsersAlone) {
    makePack(dir.path(), "pack.zip");
    ProgramRun r = run("pack.zip");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::status(cache()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(ArchiveRules, AMissingArchive) {
    ProgramRun zip = run("missing.zip/lib");
    EXPECT_EQ(zip.status, 1);
    EXPECT_EQ(zip.out, "");
    EXPECT_NE(zip.err.find("varnolt: cannot read missing.zip"), std::string::npos) << zip.err;

    ProgramRun tar = run("missing.tar.gz");
    EXPECT_EQ(tar.status, 1);
    EXPECT_EQ(tar.out, "Error extracting archive.\n");
    EXPECT_TRUE(namesIn(cache()).empty());
    EXPECT_EQ(readFile(dir / "src/a.py"), "old_call()\n");
}

TEST_F(ArchiveRules, AnUnsupportedMethodEndsTheRun) {
    writeZip(dir / "pack.zip", {{"5.15-6.0.sdl", kRule, 12}});
    ProgramRun r = run("pack.zip");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("compression method 12"), std::string::npos) << r.err;
    EXPECT_TRUE(namesIn(cache()).empty());
}

}  // namespace
}  // namespace varnolt::test
