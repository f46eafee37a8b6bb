#pragma once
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

}  // namespace varnolt
