#include "app/rules_root.hpp"

#include <stdexcept>

namespace varnolt {

std::vector<std::string> topLevelDirectories(const std::string&) {
    throw std::logic_error("rules root choice is not built yet");
}
std::string archiveRoot(const std::string&, const std::string&) {
    throw std::logic_error("rules root choice is not built yet");
}
std::string chooseRulesRoot(const std::string&, const std::string&) {
    throw std::logic_error("rules root choice is not built yet");
}

}  // namespace varnolt
