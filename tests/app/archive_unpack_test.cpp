#include "app/archive_unpack.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "app/cache_folder.hpp"
#include "system/md5.hpp"
#include "system/paths.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/zip_writer.hpp"
#include "text/failure.hpp"

namespace varnolt::test {
namespace {

namespace fs = std::filesystem;

// Everything below `root`, as sorted relative paths; folders end with "/".
std::set<std::string> tree(const std::string& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        if (e.is_directory() && !e.is_symlink()) rel += '/';
        out.insert(rel);
    }
    return out;
}

// Each test gets its own temporary folder, and with it its own download cache.
class ArchiveUnpack : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnvironment env;
    void SetUp() override { env.set("TMPDIR", dir / "tmp"); }
    std::string cache() const { return dir / "tmp/varnolt-engine-cache"; }
    std::string unpackFolderOf(const std::string& archivePath) const {
        return joinPath(cache(), md5Hex(archivePath));
    }
    // Unpacks with `lines` as the run's output stream, which the step only flushes.
    std::optional<UnpackedArchive> unpack(const std::string& source) { return unpackArchive(source, lines); }

    std::ostringstream lines;
};

TEST(SplitArchiveSource, FindsTheFirstPieceWithAnArchiveEnding) {
    struct Case {
        std::string source;
        std::optional<ArchiveSource> split;
    };
    const std::vector<Case> cases = {
        {"/rules/pack.zip/lib/qt", ArchiveSource{"/rules/pack.zip", "lib/qt"}},
        {"/rules/pack.zip", ArchiveSource{"/rules/pack.zip", ""}},
        {"/rules/pack.zip/", ArchiveSource{"/rules/pack.zip", ""}},
        {"/rules/pack.tgz/a", ArchiveSource{"/rules/pack.tgz", "a"}},
        {"/a/old.tgz/new.zip", ArchiveSource{"/a/old.tgz", "new.zip"}},
        {"dl/pack.tar.gz/pack-main/lib", ArchiveSource{"dl/pack.tar.gz", "pack-main/lib"}},
        {"pack.zip//a", ArchiveSource{"pack.zip", "/a"}},
        {"./pack.zip", ArchiveSource{"./pack.zip", ""}},
        {".zip", ArchiveSource{".zip", ""}},
        {"/rules\\pack.zip", ArchiveSource{"/rules\\pack.zip", ""}},
        {"/rules/PACK.ZIP", std::nullopt},
        {"/rules\\pack.zip\\sub", std::nullopt},  // only "/" splits here
        {"/rules/pack.gz/x", std::nullopt},
        {"zip/tgz", std::nullopt},
        {"rules", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::optional<ArchiveSource> got = splitArchiveSource(c.source);
        ASSERT_EQ(got.has_value(), c.split.has_value());
        if (got) {
            EXPECT_EQ(got->archivePath, c.split->archivePath);
            EXPECT_EQ(got->subPath, c.split->subPath);
        }
    }
}

TEST_F(ArchiveUnpack, ASourceThatIsNoArchiveTouchesNothing) {
    for (const std::string source : {"rules", "", "/x/PACK.ZIP", "a\\pack.zip\\sub"}) {
        SCOPED_TRACE(source);
        EXPECT_FALSE(unpack(source));
    }
    EXPECT_FALSE(pathExists(dir / "tmp"));
}

TEST_F(ArchiveUnpack, ZipMembersLandInTheUnpackFolder) {
    const std::string archive = dir / "pack.zip";
    writeZip(archive, {
                          {"docs/", "", 0},
                          {"lone/a.sdl", "lone", 8},
                          {"x/y/z.sdl", "deep", 0},
                          {"back\\slash.sdl", "back", 8},
                          {"a/../b.sdl", "b", 8},
                          {"./dot/./c.sdl", "c", 0},
                          {"dup.sdl", "first", 8},
                          {"win\\", "", 0},
                          {"dup.sdl", "second", 0},
                      });
    const std::optional<UnpackedArchive> outcome = unpack(archive + "/lib/qt");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->extractDir, unpackFolderOf(archive));
    EXPECT_EQ(outcome->extractDir, joinPath(cacheDir(), md5Hex(archive)));
    EXPECT_EQ(outcome->subPath, "lib/qt");

    const std::set<std::string> expected = {"docs/", "lone/", "lone/a.sdl", "x/", "x/y/", "x/y/z.sdl", "back/",
                                            "back/slash.sdl", "b.sdl", "dot/", "dot/c.sdl", "dup.sdl", "win/"};
    EXPECT_EQ(tree(outcome->extractDir), expected);
    EXPECT_EQ(readFile(outcome->extractDir + "/x/y/z.sdl"), "deep");
    EXPECT_EQ(readFile(outcome->extractDir + "/back/slash.sdl"), "back");
    EXPECT_EQ(readFile(outcome->extractDir + "/dup.sdl"), "second");
    // Nothing but the unpack folder and its record beside it is left in the cache.
    EXPECT_EQ(namesIn(cache()), (std::set<std::string>{md5Hex(archive), md5Hex(archive) + ".origin"}));
}

TEST_F(ArchiveUnpack, AZipWithoutMembersLeavesAnEmptyUnpackFolder) {
    writeZip(dir / "empty.zip", {});
    const std::optional<UnpackedArchive> outcome = unpack(dir / "empty.zip");
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(isFolder(outcome->extractDir));
    EXPECT_TRUE(namesIn(outcome->extractDir).empty());
}

TEST_F(ArchiveUnpack, AnExistingUnpackFolderIsUsedWithoutTheArchive) {
    const std::string archive = dir / "pack.zip";
    writeZip(archive, {{"a/one.sdl", "1", 8}, {"b/two.sdl", "2", 8}});
    const std::optional<UnpackedArchive> first = unpack(archive + "/a");
    ASSERT_TRUE(first);
    writeFile(first->extractDir + "/marker", "");  // shows that the folder is not unpacked again

    fs::remove(archive);
    const std::optional<UnpackedArchive> later = unpack(archive + "/b");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->extractDir, first->extractDir);
    EXPECT_EQ(later->subPath, "b");
    EXPECT_TRUE(pathExists(later->extractDir + "/marker"));
    EXPECT_EQ(readFile(later->extractDir + "/b/two.sdl"), "2");

    // An entry of any kind at the unpack folder's place counts: a file there is not replaced.
    writeFile(unpackFolderOf(dir / "gone.tgz"), "not a folder");
    EXPECT_TRUE(unpack(dir / "gone.tgz"));
    // A piece ending in ".zip" that names a folder is still a ZIP archive: reading it fails,
    // unless its unpack folder exists.
    makeFolders(dir / "rules.zip");
    EXPECT_NE(failureOf([&] { unpack(dir / "rules.zip"); }), "");
    makeFolders(unpackFolderOf(dir / "rules.zip"));
    EXPECT_TRUE(unpack(dir / "rules.zip"));
}

TEST_F(ArchiveUnpack, TwoTextsForOneFileGetTwoUnpackFolders) {
    writeZip(dir / "pack.zip", {{"r.sdl", "r", 8}});
    const std::string sameFile = dir.path() + "/./pack.zip";
    const std::optional<UnpackedArchive> a = unpack(dir / "pack.zip");
    const std::optional<UnpackedArchive> b = unpack(sameFile + "/sub");
    EXPECT_NE(a->extractDir, b->extractDir);
    EXPECT_EQ(b->extractDir, unpackFolderOf(sameFile));
    EXPECT_EQ(readFile(a->extractDir + "/r.sdl"), "r");
    EXPECT_EQ(readFile(b->extractDir + "/r.sdl"), "r");
}

// One text names another file from another working folder, and a file may change: the unpack
// folder serves only the archive it was unpacked from, and is replaced whole otherwise.
TEST_F(ArchiveUnpack, TheUnpackFolderBelongsToTheArchiveItWasUnpackedFrom) {
    writeZip(dir / "projA/rules.zip", {{"a.sdl", "A", 8}, {"common/x.sdl", "x", 8}});
    writeZip(dir / "projB/rules.zip", {{"b.sdl", "B", 8}});
    auto unpackIn = [&](const std::string& project) {
        const ScopedWorkingFolder in(dir / project);
        const std::optional<UnpackedArchive> outcome = unpack("rules.zip");
        EXPECT_TRUE(outcome);
        EXPECT_EQ(outcome->extractDir, unpackFolderOf("rules.zip"));
        return outcome->extractDir;
    };
    const std::string folder = unpackIn("projA");
    EXPECT_EQ(tree(folder), (std::set<std::string>{"a.sdl", "common/", "common/x.sdl"}));
    EXPECT_EQ(unpackIn("projB"), folder);
    EXPECT_EQ(tree(folder), std::set<std::string>{"b.sdl"});
    unpackIn("projA");
    EXPECT_EQ(tree(folder), (std::set<std::string>{"a.sdl", "common/", "common/x.sdl"}));
    // The record stands beside the unpack folder, never inside it.
    EXPECT_EQ(namesIn(cache()), (std::set<std::string>{md5Hex("rules.zip"), md5Hex("rules.zip") + ".origin"}));

    // An unchanged archive is not unpacked again.
    writeFile(folder + "/marker", "");
    unpackIn("projA");
    EXPECT_TRUE(pathExists(folder + "/marker"));

    // A changed one is, in place of the whole folder.
    writeZip(dir / "projA/rules.zip", {{"a.sdl", "Z", 8}, {"common/x.sdl", "x", 8}});
    fs::last_write_time(dir / "projA/rules.zip", fs::last_write_time(dir / "projA/rules.zip") + std::chrono::seconds(10));
    unpackIn("projA");
    EXPECT_EQ(tree(folder), (std::set<std::string>{"a.sdl", "common/", "common/x.sdl"}));
    EXPECT_EQ(readFile(folder + "/a.sdl"), "Z");
    EXPECT_EQ(namesIn(cache()), (std::set<std::string>{md5Hex("rules.zip"), md5Hex("rules.zip") + ".origin"}));

    // An unpack folder without a record, as an earlier version of the program left it, is
    // unpacked again while its archive is there.
    fs::remove(cache() + "/" + md5Hex("rules.zip") + ".origin");
    writeFile(folder + "/marker", "");
    unpackIn("projB");
    EXPECT_EQ(tree(folder), std::set<std::string>{"b.sdl"});
}

// A failed unpacking ends the run and leaves nothing in the cache that a later run could take
// for a complete unpacking, nor anything outside the unpack folder.
TEST_F(ArchiveUnpack, AFailedZipUnpackingLeavesNothingBehind) {
    struct Case {
        std::string what;
        std::function<void(const std::string&)> make;  // writes the archive at the path
        std::string message;
    };
    auto withMember = [](ZipEntry bad) {
        return [bad](const std::string& path) {
            writeZip(path, {{"good.sdl", "good", 8}, {"sub/good.sdl", "good", 0}, bad, {"zz/last.sdl", "z", 8}});
        };
    };
    std::vector<Case> cases;
    for (const std::string name : {"../up.sdl", "../../up.sdl", "a/../../up.sdl", "a\\..\\..\\up.sdl",
                                   "..\\up.sdl", "/abs.sdl", "\\abs.sdl", "C:\\abs.sdl", "c:abs.sdl", "../",
                                   "/"}) {
        cases.push_back({"name " + name, withMember({name, "escaped", 8}), "refused ZIP member '" + name + "'"});
    }
    cases.push_back({"bzip2 member", withMember({"m.sdl", "x", 12}), "compression method 12"});
    cases.push_back({"encrypted member", withMember({"e.sdl", "0123456789abcdef", 0, true}), "encrypted"});
    // A member is expanded before its name is looked at.
    cases.push_back({"refused name, unsupported method", withMember({"../up.sdl", "x", 12}), "compression method 12"});
    cases.push_back({"damaged archive", [](const std::string& path) { writeFile(path, "PK\x03\x04 not really"); },
                     "cannot open ZIP archive"});
    cases.push_back({"missing archive", [](const std::string&) {}, "No such file or directory"});
    cases.push_back({"a file in the way of a folder",
                     [](const std::string& path) { writeZip(path, {{"a", "file", 0}, {"a/b.sdl", "b", 0}}); },
                     "cannot"});

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string archive = dir / ("case" + std::to_string(i) + "/pack.zip");
        makeFolders(folderPart(archive));
        c.make(archive);
        const std::string message = failureOf([&] { unpack(archive + "/sub"); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_FALSE(pathExists(unpackFolderOf(archive)));
        EXPECT_TRUE(namesIn(cache()).empty());
        // Nothing escaped: the test folder holds the archives and the empty cache only.
        for (const std::string& entry : tree(dir.path())) {
            EXPECT_TRUE(entry.rfind("case", 0) == 0 || entry == "tmp/" || entry == "tmp/varnolt-engine-cache/")
                << entry;
            EXPECT_EQ(entry.find("up.sdl"), std::string::npos) << entry;
            EXPECT_EQ(entry.find("abs.sdl"), std::string::npos) << entry;
        }
    }
    EXPECT_FALSE(pathExists("/abs.sdl"));
}

TEST(ExpansionBound, IsAGibibyteOrAHundredTimesTheArchive) {
    constexpr std::uint64_t gib = std::uint64_t{1} << 30;
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, gib}, {1000, gib}, {gib / 100, gib}, {gib / 100 + 1, (gib / 100 + 1) * 100}, {gib, 100 * gib}};
    for (const auto& [archive, bound] : cases) EXPECT_EQ(expansionBound(archive), bound) << archive;
}

TEST_F(ArchiveUnpack, AnArchiveAnnouncingMoreThanTheBoundIsRefusedBeforeAnythingIsWritten) {
    constexpr std::uint64_t gib = std::uint64_t{1} << 30;
    struct Case {
        std::string what;
        std::vector<ZipEntry> members;
    };
    const std::vector<Case> cases = {
        {"one member of a gibibyte and a byte", {{"a.sdl", "a", 8}, zerosMember("big.bin", gib + 1)}},
        {"members that add up to more",
         {zerosMember("1.bin", gib / 2), zerosMember("2.bin", gib / 2), {"3.bin", "x", 0}}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string archive = dir / ("bomb" + std::to_string(i) + ".zip");
        writeZip(archive, cases[i].members);
        EXPECT_LT(fs::file_size(archive), 10'000'000u);
        EXPECT_EQ(failureOf([&] { unpack(archive); }),
                  "refusing archive '" + archive + "': it expands to more than 1073741824 bytes");
        EXPECT_TRUE(namesIn(cache()).empty());
    }
}

TEST_F(ArchiveUnpack, AMemberExpandingBeyondWhatItAnnouncesIsStoppedAtTheBound) {
    ZipEntry liar = zerosMember("liar.bin", 8 << 20);
    liar.size = 1000;
    writeZip(dir / "liar.zip", {liar});
    const ZipArchive archive = ZipArchive::openFile(dir / "liar.zip", "liar.zip");
    makeFolders(dir / "into");
    ExpansionBudget budget(1 << 20, "liar.zip");
    EXPECT_EQ(failureOf([&] { extractZipMember(archive, dir / "into", "liar.bin", archive.members().at("liar.bin"), budget); }),
              "refusing archive 'liar.zip': it expands to more than 1048576 bytes");
    EXPECT_LE(fs::file_size(dir / "into/liar.bin"), std::uintmax_t{1} << 20);
}

// The peak memory of this process so far, in bytes.
std::uint64_t peakMemory() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

TEST_F(ArchiveUnpack, AMemberIsExpandedToDiskInBoundedMemory) {
    constexpr std::uint64_t size = std::uint64_t{192} << 20;
    writeZip(dir / "large.zip", {zerosMember("large.bin", size)});
    const std::uint64_t before = peakMemory();
    const std::optional<UnpackedArchive> outcome = unpack(dir / "large.zip");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(fs::file_size(outcome->extractDir + "/large.bin"), size);
    EXPECT_LT(peakMemory() - before, std::uint64_t{32} << 20);
}

// A stream that counts its flushes.
class FlushCounter : public std::stringbuf {
public:
    int flushes = 0;

protected:
    int sync() override {
        ++flushes;
        return std::stringbuf::sync();
    }
};

// The failure that `action` throws; empty when it throws none.
std::optional<Failure> failureFrom(const std::function<void()>& action) {
    try {
        action();
    } catch (const Failure& failure) {
        return failure;
    }
    return std::nullopt;
}

TEST_F(ArchiveUnpack, TarArchivesAreUnpackedByTarAfterTheOutputIsFlushed) {
    writeFile(dir / "src/pack-main/rules/5.15-6.0.sdl", "rules");
    writeFile(dir / "src/pack-main/README.md", "readme");
    shell("tar -czf pack.tar.gz -C src . && cp pack.tar.gz pack.tgz", dir.path());

    for (const std::string& archive : {dir / "pack.tar.gz", dir / "pack.tgz"}) {
        SCOPED_TRACE(archive);
        CoutCapture standardOutput;
        // tar writes to the program's own streams: the lines printed before it must be out first.
        FlushCounter buffer;
        std::ostream out(&buffer);
        const std::optional<UnpackedArchive> outcome = unpackArchive(archive + "/pack-main", out);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->extractDir, unpackFolderOf(archive));
        EXPECT_EQ(outcome->subPath, "pack-main");
        EXPECT_EQ(readFile(outcome->extractDir + "/pack-main/rules/5.15-6.0.sdl"), "rules");
        EXPECT_EQ(buffer.flushes, 1);
        EXPECT_EQ(buffer.str(), "");
        EXPECT_EQ(standardOutput.text(), "");
    }
    EXPECT_EQ(namesIn(cache()), (std::set<std::string>{md5Hex(dir / "pack.tar.gz"), md5Hex(dir / "pack.tar.gz") + ".origin",
                                                       md5Hex(dir / "pack.tgz"), md5Hex(dir / "pack.tgz") + ".origin"}));
}

TEST_F(ArchiveUnpack, AFailingTarFailsWithItsLineAndLeavesNoUnpackFolder) {
    writeFile(dir / "garbage.tgz", "this is not gzip data");
    for (const std::string& archive : {dir / "missing.tar.gz", dir / "garbage.tgz"}) {
        SCOPED_TRACE(archive);
        CoutCapture standardOutput;
        const std::optional<Failure> failure = failureFrom([&] { unpack(archive); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->stream(), Failure::Stream::Output);
        EXPECT_STREQ(failure->what(), "Error extracting archive.");
        EXPECT_EQ(lines.str(), "");
        EXPECT_EQ(standardOutput.text(), "");
        EXPECT_FALSE(pathExists(unpackFolderOf(archive)));
        EXPECT_TRUE(namesIn(cache()).empty());
    }
}

TEST_F(ArchiveUnpack, ATarThatCannotBeStartedIsAFailure) {
    writeFile(dir / "src/a.sdl", "a");
    shell("tar -czf pack.tgz -C src .", dir.path());
    makeFolders(dir / "no-programs");
    ScopedEnvironment path;
    path.set("PATH", dir / "no-programs");
    CoutCapture standardOutput;
    const std::optional<Failure> failure = failureFrom([&] { unpack(dir / "pack.tgz"); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->stream(), Failure::Stream::Error);
    EXPECT_NE(std::string(failure->what()).find("tar"), std::string::npos) << failure->what();
    EXPECT_EQ(standardOutput.text(), "");
    EXPECT_FALSE(pathExists(unpackFolderOf(dir / "pack.tgz")));
    EXPECT_TRUE(namesIn(cache()).empty());
}

}  // namespace
}  // namespace varnolt::test
