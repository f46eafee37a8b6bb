#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

namespace varnolt {

// The lines of a text that hold a literal (which holds no \n), for a search whose every
// match lies within one line and holds the literal: no match starts on any other line.
// Lines end at \n; the last one at the end of the text.
class LiteralLines {
public:
    LiteralLines(std::string_view text, std::string_view literal) : text_(text), literal_(literal) {}

    struct Stretch {
        size_t start;  // where the first line holding the literal begins, `from` at the earliest
        size_t end;    // the \n that ends the last line of the stretch, or the end of the text
    };

    // From `from` on: the first line that holds the literal, with the lines holding it that
    // follow it closely (one search over them costs less than one search each); nothing when
    // no line from there on holds it.
    std::optional<Stretch> next(size_t from);

private:
    size_t find(size_t from);  // the first occurrence from `from` on, or npos
    size_t lineEnd(size_t at) const;

    std::string_view text_;
    std::string_view literal_;
    // The last find: from cachedFrom_ on, the first occurrence is cachedHit_.
    size_t cachedFrom_ = std::string_view::npos;
    size_t cachedHit_ = std::string_view::npos;
};

}  // namespace varnolt
