#include "engine/intent_resolution.hpp"

#include <stdexcept>

namespace varnolt {

std::vector<std::string> resolveIntent(const std::string&, const std::string&, const std::string&) {
    throw std::logic_error("intent resolution is not built yet");
}

}  // namespace varnolt
