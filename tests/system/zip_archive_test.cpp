#include "system/zip_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "tests/support/test_support.hpp"
#include "tests/support/zip_writer.hpp"

namespace varnolt::test {
namespace {

namespace fs = std::filesystem;

// The member's expanded bytes, gathered from its pieces.
std::string expanded(const ZipArchive& archive, const std::string& name, const ZipMember& member) {
    std::string out;
    archive.expand(name, member, [&out](std::string_view piece) {
        EXPECT_LE(piece.size(), 65536u);
        out.append(piece);
    });
    return out;
}

// Bytes that deflate well and bytes that do not, so both kinds of block come up.
std::string sampleBytes(size_t size) {
    std::string out;
    unsigned state = 12345;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        out += (i / 4096) % 2 == 0 ? static_cast<char>('a' + i % 7) : static_cast<char>(state >> 16);
    }
    return out;
}

TEST(ZipArchive, ExpandsStoredAndDeflatedMembers) {
    const std::vector<ZipEntry> entries = {
        {"empty-stored", "", 0},
        {"empty-deflated", "", 8},
        {"text.sdl", "rule \"regex\" \"a\" \"b\"\n", 8},
        {"big-stored.bin", sampleBytes(200000), 0},
        {"big-deflated.bin", sampleBytes(300000), 8},
        {"dir/", "", 0},
    };
    const ZipArchive archive(zipBytes(entries), "pack.zip");
    ASSERT_EQ(archive.members().size(), entries.size());
    for (const ZipEntry& e : entries) {
        SCOPED_TRACE(e.name);
        const auto it = archive.members().find(e.name);
        ASSERT_NE(it, archive.members().end());
        EXPECT_EQ(it->second.method, e.method);
        EXPECT_FALSE(it->second.encrypted);
        EXPECT_EQ(expanded(archive, e.name, it->second), e.data);
    }
}

TEST(ZipArchive, NamesAreTheRawDirectoryBytes) {
    // Not valid UTF-8 and no encoding flag: libzip would re-encode it from code page 437.
    const std::vector<std::string> names = {"\x80-rules.sdl", "a\\b.sdl", "../up.sdl", "C:\\abs.sdl", "/abs.sdl"};
    std::vector<ZipEntry> entries;
    for (const std::string& n : names) entries.push_back({n, n, 0});
    const ZipArchive archive(zipBytes(entries), "pack.zip");
    ASSERT_EQ(archive.members().size(), names.size());
    for (const std::string& n : names) {
        ASSERT_EQ(archive.members().count(n), 1u) << n;
        EXPECT_EQ(expanded(archive, n, archive.members().at(n)), n);
    }
}

TEST(ZipArchive, TheLaterOfTwoEntriesWithOneNameWins) {
    const ZipArchive archive(zipBytes({{"a.sdl", "first", 8}, {"b.sdl", "b", 0}, {"a.sdl", "second", 0}}), "pack.zip");
    ASSERT_EQ(archive.members().size(), 2u);
    const ZipMember& a = archive.members().at("a.sdl");
    EXPECT_EQ(a.index, 2u);
    EXPECT_EQ(expanded(archive, "a.sdl", a), "second");
}

TEST(ZipArchive, DuplicateNamesDoNotSwitchOffTheConsistencyChecks) {
    std::string badSignature = zipBytes({{"a.sdl", "first", 0}, {"a.sdl", "second", 0}});
    badSignature[0] = 'X';  // the first local header loses its signature
    EXPECT_NE(failureOf([&] { ZipArchive archive(badSignature, "pack.zip"); }), "");

    // Two entries of one name whose first local header names another member: only the
    // consistency check sees that.
    const ZipEntry listed = {"a.sdl", "same", 0};
    const std::string first = localRecord({"b.sdl", "same", 0});
    const std::string second = localRecord(listed);
    const std::string directory =
        directoryEntry(listed, 0) + directoryEntry(listed, static_cast<std::uint32_t>(first.size()));
    const std::string bytes = first + second + directory +
                              endRecord(2, static_cast<std::uint32_t>(directory.size()),
                                        static_cast<std::uint32_t>(first.size() + second.size()));
    const std::string message = failureOf([&] { ZipArchive archive(bytes, "pack.zip"); });
    EXPECT_TRUE(message.starts_with("cannot open ZIP archive 'pack.zip': Zip archive inconsistent")) << message;
}

TEST(ZipArchive, RefusesEncryptedMembersAndOtherMethods) {
    struct Case {
        ZipEntry entry;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"shrunk", "abcdefgh", 1}, "compression method 1"},
        {{"bzip2", "abcdefgh", 12}, "compression method 12"},  // libzip itself could expand this one
        {{"lzma", "abcdefgh", 14}, "compression method 14"},
        {{"zstd", "abcdefgh", 93}, "compression method 93"},
        {{"odd", "abcdefgh", 200}, "compression method 200"},
        {{"locked-stored", "abcdefghijklmnop", 0, true}, "is encrypted"},
        {{"locked-deflated", "abcdefghijklmnop", 8, true}, "is encrypted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.name);
        const ZipArchive archive(zipBytes({c.entry}), "pack.zip");
        const ZipMember& member = archive.members().at(c.entry.name);
        const std::string message = failureOf([&] { expanded(archive, c.entry.name, member); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_NE(message.find(c.entry.name), std::string::npos) << message;
    }
}

TEST(ZipArchive, RefusesDamagedArchives) {
    const std::string good = zipBytes({{"a.sdl", "hello hello hello", 8}, {"b.sdl", "bye", 0}});
    std::string localSignature = good;
    localSignature[0] = 'X';
    std::string directorySize = good;  // the end record gives the directory a wrong size
    directorySize[good.size() - 10] = '\x7f';
    std::string multiDisk = good;  // the directory claims to lie on a second disk
    multiDisk[good.size() - 22 + 6] = 1;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"no bytes", ""},
        {"not a zip", "this is plain text, not an archive at all"},
        {"cut short", good.substr(0, good.size() - 5)},
        {"damaged local header", localSignature},
        {"wrong directory size", directorySize},
        {"several disks", multiDisk},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        const std::string message = failureOf([&, b = bytes] { ZipArchive archive(b, "pack.zip"); });
        EXPECT_EQ(message.rfind("cannot open ZIP archive 'pack.zip': ", 0), 0u) << message;
    }
}

// Archives that pass every other check of the reader, each refused by one check alone: the
// layout check (one end record; members, directory and end records never sharing bytes) or
// libzip's consistency check (each local header agrees with its directory entry). The
// reason is part of what is checked, so a case that another check happens to refuse fails
// (newer libzip releases append details to their reason).
TEST(ZipArchive, RefusesArchivesThatOnlyTheLayoutAndConsistencyChecksCatch) {
    const ZipEntry a = {"a.sdl", "hello", 0};
    const ZipEntry b = {"b.sdl", "bye", 0};
    const std::string aRecord = localRecord(a);
    const std::string bRecord = localRecord(b);
    const auto size = [](const std::string& s) { return static_cast<std::uint32_t>(s.size()); };

    // The end record's comment is a second end record, which also closes the file.
    const std::string twoEndsDirectory = directoryEntry(a, 0) + directoryEntry(b, size(aRecord));
    const std::string twoEndsEnd = endRecord(2, size(twoEndsDirectory), size(aRecord + bRecord));
    const std::string twoEnds = aRecord + bRecord + twoEndsDirectory +
                                endRecord(2, size(twoEndsDirectory), size(aRecord + bRecord), twoEndsEnd);

    // Two directory entries of one name share one local record.
    const std::string sharedDirectory = directoryEntry(a, 0) + directoryEntry(a, 0);
    const std::string shared = aRecord + sharedDirectory + endRecord(2, size(sharedDirectory), size(aRecord));

    // The second member's local record lies inside the first member's data.
    const ZipEntry outer = {"o.sdl", bRecord, 0};
    const std::string outerRecord = localRecord(outer);
    const std::string nestedDirectory = directoryEntry(outer, 0) + directoryEntry(b, 30 + size(outer.name));
    const std::string nested = outerRecord + nestedDirectory + endRecord(2, size(nestedDirectory), size(outerRecord));

    // A local header that disagrees with its directory entry, about the name or the method.
    const auto disagreeing = [&](const ZipEntry& local, const ZipEntry& listed) {
        const std::string record = localRecord(local);
        const std::string directory = directoryEntry(listed, 0);
        return record + directory + endRecord(1, size(directory), size(record));
    };
    const std::string otherName = disagreeing({"b.sdl", "same", 0}, {"a.sdl", "same", 0});
    const std::string otherMethod = disagreeing({"a.sdl", "same", 99}, {"a.sdl", "same", 0});

    struct Case {
        std::string what;
        std::string bytes;
        std::string reason;
    };
    const std::string overlap = "its members, directory or end records overlap";
    const Case cases[] = {
        {"two end records", twoEnds, "it has more than one end of central directory record"},
        {"one local record for two entries", shared, overlap},
        {"a member inside another's data", nested, overlap},
        {"a local header naming another member", otherName, "Zip archive inconsistent"},
        {"a local header giving another method", otherMethod, "Zip archive inconsistent"},
    };
    // The same checks hold for an archive read from its file, which is never held whole.
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string message = failureOf([&] { ZipArchive archive(c.bytes, "pack.zip"); });
        EXPECT_TRUE(message.starts_with("cannot open ZIP archive 'pack.zip': " + c.reason)) << message;
        writeFile(dir / "pack.zip", c.bytes);
        const std::string fromFile = failureOf([&] { ZipArchive::openFile(dir / "pack.zip", "pack.zip"); });
        EXPECT_TRUE(fromFile.starts_with("cannot open ZIP archive 'pack.zip': " + c.reason)) << fromFile;
    }
}

TEST(ZipArchive, DeflateDataThatDoesNotInflateIsAFailure) {
    std::string bytes = zipBytes({{"a.sdl", sampleBytes(5000), 8}});
    const size_t data = 30 + 5;  // local header and the name
    for (size_t i = data; i < data + 40; ++i) bytes[i] = '\xff';
    const ZipArchive archive(bytes, "pack.zip");
    const std::string message = failureOf([&] { expanded(archive, "a.sdl", archive.members().at("a.sdl")); });
    EXPECT_NE(message.find("a.sdl"), std::string::npos) << message;
}

TEST(ZipArchive, OpenFileFailures) {
    TempDir dir;
    makeFolders(dir / "folder.zip");
    ASSERT_EQ(::mkfifo((dir / "pipe.zip").c_str(), 0644), 0);
    // 4,294,967,294 bytes without using the space: refused by its size, before it is read.
    const std::string huge = dir / "huge.zip";
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 4'294'967'294LL), 0);
    ::close(fd);

    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir / "missing.zip", "No such file or directory"},
        {dir / "folder.zip", "Is a directory"},
        {dir / "pipe.zip", "not a regular file"},  // refused at once, never waited for
        {"/dev/zero", "not a regular file"},
        {huge, "too large"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        const std::string message = failureOf([&, p = path] { ZipArchive::openFile(p, p); });
        EXPECT_NE(message.find(path), std::string::npos) << message;
        EXPECT_NE(message.find(reason), std::string::npos) << message;
    }
}

TEST(ZipArchive, OpenFileReadsWhatIsOnDisk) {
    TempDir dir;
    writeZip(dir / "pack.zip", {{"x/y.sdl", "content", 8}, zerosMember("zeros", 300001), {"big", sampleBytes(400000), 8}});
    const ZipArchive archive = ZipArchive::openFile(dir / "pack.zip", "pack.zip");
    EXPECT_EQ(archive.size(), fs::file_size(dir / "pack.zip"));
    EXPECT_EQ(expanded(archive, "x/y.sdl", archive.members().at("x/y.sdl")), "content");
    EXPECT_EQ(archive.members().at("zeros").size, 300001u);
    EXPECT_TRUE(expanded(archive, "zeros", archive.members().at("zeros")) == std::string(300001, '\0'));
    EXPECT_TRUE(expanded(archive, "big", archive.members().at("big")) == sampleBytes(400000));
}

}  // namespace
}  // namespace varnolt::test
