#include "regex/rarest_literal.hpp"

#include <cstdint>

namespace varnolt {
namespace {

constexpr uint16_t kByteCost[256] = {
#include "regex/byte_costs.inc"
};

// How unlikely a text position is to start the literal: the sum of its bytes' costs.
uint64_t cost(const std::string& literal) {
    uint64_t sum = 0;
    for (unsigned char c : literal) sum += kByteCost[c];
    return sum;
}

}  // namespace

std::string rarestLiteral(const std::vector<std::string>& literals) {
    const std::string* best = nullptr;
    uint64_t bestCost = 0;
    for (const std::string& s : literals) {
        const uint64_t c = cost(s);
        if (!best || c > bestCost) {
            best = &s;
            bestCost = c;
        }
    }
    return best ? *best : std::string();
}

std::string longestLiteral(const std::vector<std::string>& literals) {
    const std::string* best = nullptr;
    for (const std::string& s : literals) {
        if (!best || s.size() > best->size()) best = &s;
    }
    return best ? *best : std::string();
}

}  // namespace varnolt
