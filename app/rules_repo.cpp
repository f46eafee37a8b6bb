#include "app/rules_repo.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

#include "system/process.hpp"
#include "text/failure.hpp"

namespace varnolt {

namespace fs = std::filesystem;

void cloneRulesRepo(const std::string& rulesRepo, const std::string& rulesRepoBranch) {
    removeCloneFolder();
    // No command interpreter: the branch and the repository reach git as one argument each,
    // and "--" makes a repository text that begins with "-" a repository, never an option.
    const std::vector<std::string> argv{"git", "clone", "--depth", "1", "-b", rulesRepoBranch,
                                        "--",  rulesRepo, cloneDir};
    const ProgramResult git = runProgram(argv, ChildOutput::Discard);
    if (!git.started || git.exitStatus != 0) {
        // Whatever git left in the clone folder stays until the next clone removes it.
        throw Failure("Failed to clone rules repository.", Failure::Stream::Output);
    }
}

void removeCloneFolder() noexcept {
    // Called while a failure unwinds the run, so nothing may escape from here.
    try {
        std::error_code ec;
        // symlink_status: a link named like the clone folder is not the folder, and a file of
        // that name is left in place.
        const fs::file_status status = fs::symlink_status(cloneDir, ec);
        if (ec || status.type() != fs::file_type::directory) return;
        // remove_all never follows a link inside the folder: each link goes as a link.
        fs::remove_all(cloneDir, ec);
    } catch (...) {
        // The outcome is ignored: what cannot be removed stays.
    }
}

}  // namespace varnolt
