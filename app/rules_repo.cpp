#include "app/rules_repo.hpp"

#include <stdexcept>

namespace varnolt {

bool cloneRulesRepo(const std::string&, const std::string&) {
    throw std::logic_error("repository clones are not built yet");
}
void removeCloneFolder() {}

}  // namespace varnolt
