#include <stdexcept>

#include "engine/migration_engine.hpp"

namespace varnolt {

std::string MigrationEngine::applyRules(const std::string&) const {
    throw std::logic_error("rule application is not built yet");
}

}  // namespace varnolt
