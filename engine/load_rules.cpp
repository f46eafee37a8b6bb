#include <stdexcept>

#include "engine/migration_engine.hpp"

namespace varnolt {

void MigrationEngine::loadRules(const std::string&) { throw std::logic_error("rule-file loading is not built yet"); }

}  // namespace varnolt
