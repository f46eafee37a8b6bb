/*
 * Sets up the archive tests' target file, runs the program from 5.15 to 6.0 in place over src, and
 * builds the cache paths and output those runs are checked against.
 */
#include "tests/support/archive_fixture.hpp"

#include "system/md5.hpp"

namespace varnolt::test {

void ArchiveFixture::SetUp() { writeFile(dir / "src/a.py", "old_call()\n"); }

ProgramRun ArchiveFixture::run(const std::string& rulesDir) {
    return runVarnolt({"-R", rulesDir, "-f", "5.15", "-t", "6.0", "-p", "src", "-i"}, dir.path());
}

std::string ArchiveFixture::cache() const { return dir / "tmp/varnolt-engine-cache"; }

std::string ArchiveFixture::unpackFolder(const std::string& archivePath) const {
    // The folder name is md5Hex of archivePath as the command line spells it.
    return cache() + "/" + md5Hex(archivePath);
}

std::string ArchiveFixture::success(const std::string& ruleFile) const {
    return "Migration path: 5.15 -> 6.0 using [\"" + ruleFile + "\"]\nUpdated: src/a.py\n";
}

}  // namespace varnolt::test
