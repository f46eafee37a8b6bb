#include "app/rewrite_targets.hpp"

#include <stdexcept>

namespace varnolt {

int rewriteTargets(const Options&, const MigrationEngine&) { throw std::logic_error("target rewriting is not built yet"); }
void processFile(const std::string&, const MigrationEngine&, bool, const std::string&, const std::string&) {
    throw std::logic_error("target rewriting is not built yet");
}

}  // namespace varnolt
