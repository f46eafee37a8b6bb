#pragma once
// Cutting a text into pieces at separator bytes.
#include <string_view>
#include <vector>

namespace varnolt {

// What becomes of an empty piece: one before a first separator, after a last one, or between
// two separators side by side.
enum class EmptyPieces {
    Keep,  // every separator cuts: n separators give n + 1 pieces
    Drop,
};

// The pieces of `text` between the bytes of `separators`, in order, as views into `text`.
// An empty text has no pieces.
std::vector<std::string_view> splitText(std::string_view text, std::string_view separators, EmptyPieces empty);

}  // namespace varnolt
