#pragma once
#include <string>

#include "app/options.hpp"
#include "engine/migration_engine.hpp"

namespace varnolt {

// Rewrites the target file, or every file of the target folder with a listed extension.
// Returns the exit status: 1 after "Path does not exist: ", else 0.
int rewriteTargets(const Options& options, const MigrationEngine& engine);

// Reads one file, applies the rules and reports or writes the changed text.
void processFile(const std::string& file, const MigrationEngine& engine, bool dryRun,
                 const std::string& outDir, const std::string& baseDir);

}  // namespace varnolt
