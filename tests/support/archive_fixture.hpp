#pragma once
// The fixture of the end-to-end tests of rules archives: a target file the rules rewrite, the
// program run on it with an archive as the rules source, and the cache folder the archive is
// unpacked into.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.hpp"

namespace varnolt::test {

// The rule file the archives hold: it turns the target's "old_call" into "new_call".
inline constexpr const char* kRule = "ruleset {\n    replace \"old_call\" \"new_call\"\n}\n";

class ArchiveFixture : public ::testing::Test {
protected:
    // Writes the target src/a.py, which holds "old_call()".
    void SetUp() override;

    // Runs the program in dir with rules from `rulesDir` (an archive, or a path into one),
    // migrating 5.15 to 6.0 in place over src.
    ProgramRun run(const std::string& rulesDir);
    // The download cache of the runs (TMPDIR is dir/tmp).
    std::string cache() const;
    // Where the archive named `archivePath` on the command line is unpacked.
    std::string unpackFolder(const std::string& archivePath) const;
    // What a run prints when it applies `ruleFile` and updates the target.
    std::string success(const std::string& ruleFile) const;

    TempDir dir;
};

}  // namespace varnolt::test
