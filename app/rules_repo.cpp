#include "app/rules_repo.hpp"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "system/interruption.hpp"
#include "system/process.hpp"
#include "system/tree_containment.hpp"
#include "text/failure.hpp"

namespace varnolt {

namespace fs = std::filesystem;

void cloneRulesRepo(const std::string& rulesRepo, const std::string& rulesRepoBranch) {
    removeCloneFolder();
    // No command interpreter: the branch and the repository reach git as one argument each,
    // and "--" makes a repository text that begins with "-" a repository, never an option.
    const std::vector<std::string> argv{"git", "clone", "--depth", "1", "-b", rulesRepoBranch,
                                        "--",  rulesRepo, cloneDir};
    // A server that stalls (below 1 kB/s for two minutes) fails the clone like any other
    // failure, instead of holding the run for ever.
    ProgramControl control;
    control.environment = {"GIT_HTTP_LOW_SPEED_LIMIT=1000", "GIT_HTTP_LOW_SPEED_TIME=120"};
    ProgramResult git;
    try {
        git = runProgram(argv, ChildOutput::Discard, control);
    } catch (const Interrupted&) {
        // git has been stopped; what it left is this run's own and goes with it.
        removeCloneFolder();
        throw;
    }
    if (!git.started || git.exitStatus != 0) {
        // Whatever git left in the clone folder stays until the next clone removes it.
        throw Failure("Failed to clone rules repository.", Failure::Stream::Output);
    }
    // The clone's links must stay inside it: one to a device, a pipe or any file outside
    // would be read as a rule file. git makes no devices or pipes, and links its objects to
    // those of a local repository, which are never rule files.
    std::optional<TreeFault> fault;
    try {
        fault = findTreeFault(cloneDir, "the clone folder", HardLinks::Allowed);
    } catch (...) {
        removeCloneFolder();
        throw;
    }
    if (fault) {
        removeCloneFolder();
        throw Failure("refused the rules repository: '" + fault->entry + "' in the clone folder is " + fault->reason);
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
