#include "app/run.hpp"

#include <optional>
#include <ostream>

#include "app/archive_unpack.hpp"
#include "app/options.hpp"
#include "app/remote_archive.hpp"
#include "app/rewrite_targets.hpp"
#include "app/rule_set.hpp"
#include "app/rules_repo.hpp"
#include "app/rules_root.hpp"
#include "text/failure.hpp"

namespace varnolt {
namespace {

// Removes the clone folder when the run ends, by a return or by a failure passing through,
// once a clone has succeeded.
class CloneFolderRemoval {
public:
    CloneFolderRemoval() = default;
    CloneFolderRemoval(const CloneFolderRemoval&) = delete;
    CloneFolderRemoval& operator=(const CloneFolderRemoval&) = delete;
    ~CloneFolderRemoval() {
        if (due_) removeCloneFolder();
    }
    void arm() { due_ = true; }

private:
    bool due_ = false;
};

// Unpacks the rules source. A freshly downloaded archive that then fails to unpack is removed,
// so that a later run downloads it again instead of taking the bad file for the archive.
std::optional<UnpackedArchive> unpackRulesSource(const RemoteFetch& fetched, std::ostream& out) {
    try {
        return unpackArchive(fetched.source, out);
    } catch (...) {
        forgetDownload(fetched);
        throw;
    }
}

}  // namespace

int runVarnolt(const std::vector<std::string>& arguments, std::ostream& out) {
    if (arguments.empty()) throw Failure("no command line: the program name is missing");
    const Options options = parseCommandLine(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    if (options.help) {
        out << helpText();
        return 0;
    }

    // Declared outside the steps' try, so that the line of an expected failure is printed before
    // the clone folder goes, and any other failure leaves the run only after it has gone.
    CloneFolderRemoval cloneRemoval;
    try {
        const RemoteFetch fetched = fetchRemoteArchive(options.rulesDir, out);
        const std::optional<UnpackedArchive> unpacked = unpackRulesSource(fetched, out);
        const std::string root = unpacked ? archiveRoot(unpacked->reachedAt, unpacked->subPath) : fetched.source;
        std::string rulesRoot = chooseRulesRoot(root, options.domain);

        if (!options.rulesRepo.empty()) {
            cloneRulesRepo(options.rulesRepo, options.rulesRepoBranch);
            cloneRemoval.arm();
            rulesRoot = cloneDir;
        }

        const MigrationEngine engine = selectRuleSet(options, rulesRoot, out);
        rewriteTargets(options, engine, out);
    } catch (const Failure& failure) {
        if (failure.stream() != Failure::Stream::Output) throw;
        out << failure.what() << '\n';
        return 1;
    }
    return 0;
}

}  // namespace varnolt
