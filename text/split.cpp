#include "text/split.hpp"

#include <algorithm>

namespace varnolt {

std::vector<std::string_view> splitText(std::string_view text, std::string_view separators, EmptyPieces empty) {
    std::vector<std::string_view> pieces;
    if (text.empty()) return pieces;
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(text.find_first_of(separators, start), text.size());
        if (end > start || empty == EmptyPieces::Keep) pieces.push_back(text.substr(start, end - start));
        if (end == text.size()) return pieces;
        start = end + 1;
    }
}

}  // namespace varnolt
