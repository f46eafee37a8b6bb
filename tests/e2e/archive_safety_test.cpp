// Rules archives made as an attacker would make them: members that are no regular files or
// lead outside, archives that expand without end, names tar would take for a remote host, and
// owners and modes the archive asks for. Each is refused, or unpacked without them, and leaves
// nothing in the cache that a later run would use.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "system/paths.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/zip_writer.hpp"

namespace varnolt::test {
namespace {

namespace fs = std::filesystem;

class ArchiveSafety : public ArchiveFixture {
protected:
    // Expects the run to fail with `message` on standard error and to leave the target and
    // the cache as they were.
    void expectRefused(const std::string& rulesDir, const std::string& message) {
        const ProgramRun r = run(rulesDir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("varnolt: " + message + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(dir / "src/a.py"), "old_call()\n");
        if (isFolder(cache())) {
            EXPECT_EQ(namesIn(cache()), std::set<std::string>{});
        }
    }
};

// A tar.gz of pack/ as `prepare` (a shell command run in the source folder) leaves it, with
// a good rule file in pack/rules/real.sdl.
void makeTar(const std::string& cwd, const std::string& name, const std::string& prepare) {
    const std::string source = cwd + "/" + name + ".src";
    writeFile(source + "/pack/rules/real.sdl", kRule);
    shell(prepare, source);
    shell("tar -czf '../" + name + "' -C . . && cd .. && rm -r '" + name + ".src'", source);
}

TEST_F(ArchiveSafety, ATarMemberThatIsNoFileOrFolderInsideTheArchiveRefusesIt) {
    struct Case {
        std::string prepare;
        std::string entry;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"ln -s /dev/zero pack/rules/5.15-6.0.sdl", "pack/rules/5.15-6.0.sdl", "a link that leads outside the unpack folder"},
        {"ln -s /dev/stdin pack/rules/5.15-6.0.sdl", "pack/rules/5.15-6.0.sdl", "a link that leads outside the unpack folder"},
        {"ln -s ../../../../../../etc/hostname pack/rules/5.15-6.0.sdl", "pack/rules/5.15-6.0.sdl",
         "a link that leads outside the unpack folder"},
        {"ln -s / pack/rules/root", "pack/rules/root", "a link that leads outside the unpack folder"},
        // Read as text, this one stays inside; followed through the link before it, it leaves.
        {"ln -s . pack/rules/here && ln -s here/../../.. pack/rules/up", "pack/rules/up",
         "a link that leads outside the unpack folder"},
        {"mkfifo pack/rules/5.15-6.0.sdl", "pack/rules/5.15-6.0.sdl", "a FIFO"},
    };
    if (::geteuid() == 0) cases.push_back({"mknod pack/rules/5.15-6.0.sdl c 1 5", "pack/rules/5.15-6.0.sdl", "a device"});
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].prepare);
        const std::string name = "bad" + std::to_string(i) + ".tgz";
        makeTar(dir.path(), name, cases[i].prepare);
        expectRefused(name, "refused tar member '" + cases[i].entry + "' of '" + name + "': it is " + cases[i].reason);
    }

    // A link that stays inside the archive is a rule file like any other.
    makeTar(dir.path(), "good.tgz", "ln -s ../rules/real.sdl pack/rules/5.15-6.0.sdl");
    const ProgramRun good = run("good.tgz");
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.out, success(unpackFolder("good.tgz") + "/pack/rules/5.15-6.0.sdl"));
}

TEST_F(ArchiveSafety, AnArchiveNamedLikeARemoteHostIsALocalFile) {
    makeTar(dir.path(), "127.0.0.1:rules.tar.gz", "mv pack/rules/real.sdl pack/rules/5.15-6.0.sdl");
    const ProgramRun r = run("127.0.0.1:rules.tar.gz");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, success(unpackFolder("127.0.0.1:rules.tar.gz") + "/pack/rules/5.15-6.0.sdl"));
}

TEST_F(ArchiveSafety, TarKeepsNoOwnerSetIdBitOrFolderModeOfTheArchive) {
    if (::geteuid() != 0) GTEST_SKIP() << "tar keeps owners and set-ID bits only for the superuser";
    // The archive's "." is open to everyone, and a member belongs to nobody with its
    // set-user-ID bit set.
    makeTar(dir.path(), "owned.tgz",
            "mv pack/rules/real.sdl pack/rules/5.15-6.0.sdl && echo x > pack/tool && chmod 4755 pack/tool && "
            "chown nobody pack/tool && chmod 0777 .");
    const ProgramRun r = run("owned.tgz");
    ASSERT_EQ(r.status, 0) << r.err;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat folder {};
    ASSERT_EQ(::stat(unpackFolder("owned.tgz").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0777 & ~mask);
    struct stat tool {};
    ASSERT_EQ(::stat((unpackFolder("owned.tgz") + "/pack/tool").c_str(), &tool), 0);
    EXPECT_EQ(tool.st_uid, ::geteuid());
    EXPECT_EQ(tool.st_mode & (S_ISUID | S_ISGID), 0u);
}

// A gzip-compressed tar archive of one member of `size` zero bytes, written without holding them.
void writeTarOfZeros(const std::string& path, std::uint64_t size) {
    char header[512] = {};
    std::snprintf(header, 100, "%s", "zeros.bin");
    std::snprintf(header + 100, 8, "%07o", 0644);
    std::snprintf(header + 108, 8, "%07o", 0);
    std::snprintf(header + 116, 8, "%07o", 0);
    std::snprintf(header + 124, 12, "%011llo", static_cast<unsigned long long>(size));
    std::snprintf(header + 136, 12, "%011o", 0);
    header[156] = '0';
    std::memcpy(header + 257, "ustar", 6);
    std::memcpy(header + 263, "00", 2);
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (const char c : header) sum += static_cast<unsigned char>(c);
    std::snprintf(header + 148, 8, "%06o", sum);

    gzFile out = gzopen(path.c_str(), "wb1");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(gzwrite(out, header, sizeof header), 512);
    const std::string zeros(1 << 20, '\0');
    const std::uint64_t padded = (size + 511) / 512 * 512 + 1024;  // the data, then the archive's end
    for (std::uint64_t done = 0; done < padded;) {
        const auto piece = static_cast<unsigned>(std::min<std::uint64_t>(zeros.size(), padded - done));
        ASSERT_EQ(gzwrite(out, zeros.data(), piece), static_cast<int>(piece));
        done += piece;
    }
    ASSERT_EQ(gzclose(out), Z_OK);
}

TEST_F(ArchiveSafety, AnArchiveThatExpandsBeyondTheBoundIsRefused) {
    constexpr std::uint64_t gib = std::uint64_t{1} << 30;
    writeZip(dir / "bomb.zip", {{"5.15-6.0.sdl", kRule, 8}, zerosMember("zeros.bin", gib + (64 << 20))});
    // tar writes this one as a sparse file: it takes no room, but its size counts.
    shell("mkdir sparse && truncate -s 1100M sparse/zeros.bin && tar -S -czf sparse.tgz -C sparse . && rm -r sparse",
          dir.path());
    writeTarOfZeros(dir / "dense.tgz", gib + (64 << 20));
    for (const std::string name : {"bomb.zip", "sparse.tgz", "dense.tgz"}) {
        SCOPED_TRACE(name);
        EXPECT_LT(fs::file_size(dir / name), 10'000'000u);
        expectRefused(name, "refusing archive '" + name + "': it expands to more than 1073741824 bytes");
    }
}

}  // namespace
}  // namespace varnolt::test
