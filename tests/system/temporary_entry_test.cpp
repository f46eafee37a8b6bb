/*
 * Exercises TemporaryEntry, a file or folder made under a fresh name, either beside a destination
 * path or inside an open folder descriptor. keep renames it into place; in every other case it is
 * removed, whether on destruction, after a failed keep, or when discardLiveTemporaryEntries clears
 * every live entry of the process at once. The helpers list a folder's names and read permission
 * bits so each test can check exactly what remains on disk. fill plants links to an outside folder
 * to show that removal never follows them.
 */
#include "system/temporary_entry.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "system/file_io.hpp"
#include "tests/support/test_support.hpp"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

using Kind = TemporaryEntry::Kind;

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // lstat and the 07777 mask give the entry's own permission bits, setuid, setgid and sticky
    // included, without following a link.
    return st.st_mode & 07777;
}

// Fills a folder entry with a file, a sub-folder holding a file, and links to a file and a
// folder outside it.
void fill(const std::string& folder, const TempDir& dir) {
    writeFile(folder + "/a.txt", "a");
    writeFile(folder + "/sub/b.txt", "b");
    fs::create_symlink(dir / "outside/kept.txt", folder + "/file-link");
    fs::create_symlink(dir / "outside", folder + "/sub/folder-link");
}

TEST(TemporaryEntry, IsMadeBesideItsDestinationUnderAFreshName) {
    TempDir dir;
    const std::string stem = dir / "target.download-";
    TemporaryEntry file(Kind::File, stem);
    TemporaryEntry again(Kind::File, stem);
    TemporaryEntry folder(Kind::Folder, stem);
    for (const TemporaryEntry* entry : {&file, &again, &folder}) {
        EXPECT_EQ(entry->error(), 0);
        EXPECT_TRUE(entry->path().starts_with(stem)) << entry->path();
        // The fresh name is the stem plus exactly six characters.
        EXPECT_EQ(entry->path().size(), stem.size() + 6);
    }
    EXPECT_NE(file.path(), again.path());
    EXPECT_NE(file.path(), folder.path());
    EXPECT_EQ(namesIn(dir.path()).size(), 3u);

    EXPECT_EQ(modeOf(file.path()), 0600u);
    // The folder's expected mode comes from newEntryMode rather than a fixed value, while the
    // file's is fixed at 0600.
    EXPECT_EQ(modeOf(folder.path()), newEntryMode(0777));
    EXPECT_TRUE(fs::is_directory(folder.path()));
    EXPECT_GE(file.descriptor(), 0);
    EXPECT_EQ(folder.descriptor(), -1);
}

TEST(TemporaryEntry, KeepPutsTheEntryInPlaceAndItStays) {
    TempDir dir;
    writeFile(dir / "dest.txt", "old");
    {
        TemporaryEntry file(Kind::File, dir / ".write-");
        ASSERT_EQ(file.error(), 0);
        ASSERT_EQ(writeAll(file.descriptor(), "new"), 0);
        // keep replaces the existing dest.txt and closes the file's descriptor, as the next check
        // shows.
        EXPECT_EQ(file.keep(dir / "dest.txt"), 0);
        EXPECT_EQ(file.descriptor(), -1);

        TemporaryEntry folder(Kind::Folder, dir / "unpacked.partial-");
        ASSERT_EQ(folder.error(), 0);
        writeFile(folder.path() + "/member.txt", "m");
        EXPECT_EQ(folder.keep(dir / "unpacked"), 0);
    }
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"dest.txt", "unpacked"}));
    EXPECT_EQ(readFile(dir / "dest.txt"), "new");
    EXPECT_EQ(readFile(dir / "unpacked/member.txt"), "m");
}

TEST(TemporaryEntry, EveryOtherWayOutDiscardsItAndNothingOutsideIt) {
    TempDir dir;
    writeFile(dir / "outside/kept.txt", "kept");
    writeFile(dir / "full/x", "");  // a non-empty folder that no rename can replace
    auto entries = [&] {
        TemporaryEntry file(Kind::File, dir / "f-");
        TemporaryEntry folder(Kind::Folder, dir / "d-");
        TemporaryEntry refused(Kind::Folder, dir / "r-");
        EXPECT_EQ(writeAll(file.descriptor(), "part"), 0);
        fill(folder.path(), dir);
        fill(refused.path(), dir);
        // A keep that fails leaves the entry temporary.
        EXPECT_NE(refused.keep(dir / "full"), 0);
        throw std::runtime_error("the step failed");
    };
    // The throw unwinds through all three destructors, including that of the refused entry whose
    // keep failed.
    EXPECT_THROW(entries(), std::runtime_error);
    { TemporaryEntry left(Kind::Folder, dir / "scope-"); }
    // Only the two folders made beforehand remain and outside/kept.txt is intact, so removing the
    // filled folders never followed their links.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"full", "outside"}));
    EXPECT_EQ(readFile(dir / "outside/kept.txt"), "kept");
    EXPECT_EQ(namesIn(dir / "full"), std::vector<std::string>{"x"});
}

TEST(TemporaryEntry, AFileMadeInAnOpenFolderStaysWithThatFolder) {
    TempDir dir;
    fs::create_directories(dir / "folder");
    writeFile(dir / "folder/dest.txt", "old");
    const int folder = ::open((dir / "folder").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    {
        TemporaryEntry kept(folder, ".write-");
        TemporaryEntry dropped(folder, ".write-");
        TemporaryEntry swept(folder, ".write-");
        for (const TemporaryEntry* entry : {&kept, &dropped, &swept}) {
            ASSERT_EQ(entry->error(), 0);
            EXPECT_TRUE(entry->path().starts_with(".write-")) << entry->path();
            // '.write-' is seven characters; adding the six-character fresh part gives 13, and the
            // path stays relative to the open folder.
            EXPECT_EQ(entry->path().size(), 13u);
            EXPECT_EQ(modeOf(dir / ("folder/" + entry->path())), 0600u);
        }
        EXPECT_NE(kept.path(), dropped.path());
        // The folder moves, and another takes its old name: the entries stay with the folder.
        fs::rename(dir / "folder", dir / "moved");
        fs::create_directories(dir / "folder");
        ::close(folder);
        ASSERT_EQ(writeAll(kept.descriptor(), "new"), 0);
        EXPECT_EQ(kept.keep("dest.txt"), 0);
        discardLiveTemporaryEntries();
        // The discard also removed dropped and swept, so a later keep of swept fails.
        EXPECT_NE(swept.keep("late.txt"), 0);
    }
    EXPECT_EQ(namesIn(dir / "moved"), std::vector<std::string>{"dest.txt"});
    EXPECT_EQ(readFile(dir / "moved/dest.txt"), "new");
    // The new folder under the old name received nothing.
    EXPECT_TRUE(namesIn(dir / "folder").empty());
    TemporaryEntry failed(-1, ".write-");
    // An invalid folder descriptor is reported as EBADF at construction, and no descriptor is
    // held.
    EXPECT_EQ(failed.error(), EBADF);
    EXPECT_EQ(failed.descriptor(), -1);
}

TEST(TemporaryEntry, AnEntryThatCannotBeMadeSaysWhyAndLeavesNothing) {
    TempDir dir;
    for (const Kind kind : {Kind::File, Kind::Folder}) {
        TemporaryEntry entry(kind, dir / "missing/x-");
        // A missing parent folder gives ENOENT; the path still carries the stem, and keep on the
        // failed entry returns nonzero.
        EXPECT_EQ(entry.error(), ENOENT);
        EXPECT_TRUE(entry.path().starts_with(dir / "missing/x-"));
        EXPECT_EQ(entry.descriptor(), -1);
        EXPECT_NE(entry.keep(dir / "x"), 0);
    }
    EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST(TemporaryEntry, EveryLiveEntryOfTheProcessCanBeDiscardedAtOnce) {
    TempDir dir;
    writeFile(dir / "outside/kept.txt", "kept");
    std::string reused;
    {
        TemporaryEntry kept(Kind::File, dir / "k-");
        // Once kept, an entry is no longer live, so the discard below leaves 'kept' in place.
        ASSERT_EQ(kept.keep(dir / "kept"), 0);
        TemporaryEntry file(Kind::File, dir / "f-");
        TemporaryEntry folder(Kind::Folder, dir / "d-");
        fill(folder.path(), dir);
        {
            TemporaryEntry inner(Kind::File, dir / "i-");
            discardLiveTemporaryEntries();
            EXPECT_EQ(inner.descriptor(), -1);
        }
        // The discard removed file, folder and inner while they were still in scope; destroying
        // them later removes nothing more.
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"kept", "outside"}));
        // A discarded entry is never put in place, and a new one is made as before.
        EXPECT_NE(file.keep(dir / "late"), 0);
        TemporaryEntry after(Kind::File, dir / "a-");
        EXPECT_EQ(after.keep(dir / "after"), 0);
        // What takes a discarded entry's name later is no longer the entry's to remove.
        reused = file.path();
        writeFile(reused, "someone else's");
    }
    // The discarded entry's destructor ran at the end of the block, yet the new file at its old
    // name is left alone.
    EXPECT_EQ(readFile(reused), "someone else's");
    fs::remove(reused);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"after", "kept", "outside"}));
    EXPECT_EQ(readFile(dir / "outside/kept.txt"), "kept");
}

}  // namespace
}  // namespace varnolt
