#include "app/rule_set.hpp"

#include <stdexcept>

namespace varnolt {

std::optional<MigrationEngine> selectRuleSet(const Options&, const std::string&) {
    throw std::logic_error("rule-set selection is not built yet");
}
std::string formatTextList(const std::vector<std::string>&) { throw std::logic_error("not built yet"); }

}  // namespace varnolt
