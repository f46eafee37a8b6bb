#pragma once
#include <cstddef>
#include <ostream>

#include "app/options.hpp"
#include "engine/migration_engine.hpp"

namespace varnolt {

// Rewrites the target file, or every file of the target folder with a listed extension, and
// reports each changed file on `out`. A missing target is the failure "Path does not exist: "
// and the path, a line of standard output. An interruption that has been noted ends the step
// between two files or just before a file is put in place (Interrupted); every file put in
// place by then has had its line flushed to `out`.
void rewriteTargets(const Options& options, const MigrationEngine& engine, std::ostream& out);

// How the files of a target folder are shared among threads. What a run prints and leaves
// never depends on it; it is changed only to measure or check that.
struct RewriteTuning {
    unsigned threads = 0;                   // 0: one per core the process may run on; 1: none besides the caller
    size_t windowFiles = 0;                 // files read but not yet put in place, at most (0: 64 per
                                            // thread, fewer when descriptors are scarce)
    size_t windowBytes = size_t{64} << 20;  // bytes of those files' texts, at most (the earliest always goes)
};
void setRewriteTuning(const RewriteTuning& tuning);
RewriteTuning rewriteTuning();

}  // namespace varnolt
