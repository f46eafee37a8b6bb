#include "engine/migration_path.hpp"

#include <stdexcept>

namespace varnolt {

std::vector<std::string> findMigrationPath(const std::string&, const std::string&, const std::string&) {
    throw std::logic_error("migration path search is not built yet");
}

}  // namespace varnolt
