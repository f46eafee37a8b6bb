/*
 * Tests findTreeFault, which walks a tree and reports an entry, by relative path and reason, that
 * is not a plain file, a folder or a link resolving inside the tree. It also tests treeFileBytes,
 * which sums regular-file sizes. Each case builds a fresh tree beside an outside.txt, so links and
 * hard links have something outside to reach. The HardLinks argument decides whether a file that
 * also has a name outside the tree is a fault.
 */
#include "system/tree_containment.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.hpp"

namespace varnolt::test {
namespace {

namespace fs = std::filesystem;

// A tree of plain files and folders, with `extra` made in it by a shell command.
struct TreeCase {
    std::string what;
    // A shell command run with the tree's root as its working folder; empty means no extra entry.
    std::string extra;  // run in the tree's root
    // The fault expected, or none when the tree is contained.
    std::optional<TreeFault> fault;
};

TEST(TreeContainment, FindsWhatLeadsOutOrIsNoFileOrFolder) {
    const std::string out = "a link that leads outside the tree";
    // In 'links that leave only together', sub/same points to sub itself, so sub/away resolves
    // through sub, then the tree root, then the folder above it; read as plain text it would stay
    // inside, so only resolving the links catches it.
    const std::vector<TreeCase> cases = {
        {"plain files and folders", "", std::nullopt},
        {"a link to a file inside", "ln -s ../top.txt sub/in.txt", std::nullopt},
        {"a link to a folder inside", "ln -s sub/deeper folder-link", std::nullopt},
        {"a link to nothing, inside", "ln -s missing/file sub/dangling", std::nullopt},
        {"an absolute link", "ln -s /etc/hostname sub/abs", TreeFault{"sub/abs", out}},
        {"an absolute link to the tree itself", "ln -s \"$PWD\" sub/self", TreeFault{"sub/self", out}},
        {"a link that climbs out", "ln -s ../../x sub/up", TreeFault{"sub/up", out}},
        {"a link to nothing, outside", "ln -s ../../missing sub/gone", TreeFault{"sub/gone", out}},
        {"links that leave only together", "ln -s . sub/same && ln -s same/../.. sub/away", TreeFault{"sub/away", out}},
        {"a link through a folder link out", "ln -s / sub/root", TreeFault{"sub/root", out}},
        {"a FIFO", "mkfifo sub/pipe", TreeFault{"sub/pipe", "a FIFO"}},
        {"a hard link to a file outside", "ln ../outside.txt sub/hard",
         TreeFault{"sub/hard", "a file with another name outside the tree"}},
        {"two names inside for one file", "ln top.txt sub/second", std::nullopt},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir / "outside.txt", "outside");
        makeTree(dir / "tree", {"top.txt", "sub/deeper/file.txt"}, "content");
        if (!c.extra.empty()) shell(c.extra, dir / "tree");
        const std::optional<TreeFault> fault = findTreeFault(dir / "tree", "the tree", HardLinks::Refused);
        // On a count mismatch, the message shows the fault that was found, if any.
        ASSERT_EQ(fault.has_value(), c.fault.has_value()) << (fault ? fault->entry + ": " + fault->reason : "");
        if (fault) {
            EXPECT_EQ(fault->entry, c.fault->entry);
            EXPECT_EQ(fault->reason, c.fault->reason);
        }
    }
}

TEST(TreeContainment, HardLinksMayBeAllowedAndSocketsAndDevicesNeverAre) {
    TempDir dir;
    writeFile(dir / "outside.txt", "outside");
    makeTree(dir / "tree", {"objects/"});
    ASSERT_EQ(::link((dir / "outside.txt").c_str(), (dir / "tree/objects/linked").c_str()), 0);
    EXPECT_FALSE(findTreeFault(dir / "tree", "the tree", HardLinks::Allowed));
    // The hard link to outside.txt is accepted or refused by the HardLinks argument alone.
    EXPECT_TRUE(findTreeFault(dir / "tree", "the tree", HardLinks::Refused));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir / "tree/objects/sock";
    // The path must fit in sun_path with its terminator before strcpy copies it.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    const std::optional<TreeFault> socketFault = findTreeFault(dir / "tree", "the tree", HardLinks::Allowed);
    ASSERT_TRUE(socketFault);
    EXPECT_EQ(socketFault->entry, "objects/sock");
    EXPECT_EQ(socketFault->reason, "a socket");

    // Making a device node needs root, so this part runs only then, after the socket is removed so
    // that it cannot be reported instead.
    if (::geteuid() == 0) {
        fs::remove(socketPath);
        ASSERT_EQ(::mknod((dir / "tree/objects/null").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
        const std::optional<TreeFault> device = findTreeFault(dir / "tree", "the tree", HardLinks::Allowed);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->reason, "a device");
    }
}

TEST(TreeContainment, TreeFileBytesCountsRegularFilesOnly) {
    TempDir dir;
    makeTree(dir / "tree", {"a", "sub/b", "sub/deeper/c"}, "12345");
    writeFile(dir / "outside.bin", std::string(100000, 'x'));
    fs::create_symlink(dir / "outside.bin", dir / "tree/link");
    shell("truncate -s 3000000 sub/sparse", dir / "tree");
    // Three five-byte files give 15, the sparse file counts its full 3,000,000-byte length, and
    // the link to the 100,000-byte outside file adds nothing.
    EXPECT_EQ(treeFileBytes(dir / "tree"), 15u + 3000000u);
    // A missing tree sums to zero rather than failing.
    EXPECT_EQ(treeFileBytes(dir / "missing"), 0u);
}

}  // namespace
}  // namespace varnolt::test
