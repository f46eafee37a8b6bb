/*
 * Finds stretches of lines that hold a literal. find runs memmem from a position and remembers its
 * last answer, and lineEnd finds the next \n. next widens each hit to whole lines and joins later
 * hit lines that lie within kJoinWithin bytes of the stretch's end.
 */
#include "regex/literal_lines.hpp"

#include <cstring>

namespace varnolt {
namespace {

// Lines that hold the literal and lie no further apart than this are searched together.
constexpr size_t kJoinWithin = 256;

constexpr size_t npos = std::string_view::npos;

}  // namespace

size_t LiteralLines::find(size_t from) {
    // The cached hit holds for any from between cachedFrom_ and cachedHit_, since no occurrence
    // lies before cachedHit_. With no cached hit, there is none past any later from either.
    if (cachedFrom_ != npos && from >= cachedFrom_ && (cachedHit_ == npos || from <= cachedHit_)) return cachedHit_;
    size_t hit = npos;
    // Also keeps the search inside the text, so a from too near or past the end yields npos.
    if (text_.size() >= from + literal_.size()) {
        const void* p = memmem(text_.data() + from, text_.size() - from, literal_.data(), literal_.size());
        if (p) hit = static_cast<size_t>(static_cast<const char*>(p) - text_.data());
    }
    cachedFrom_ = from;
    cachedHit_ = hit;
    return hit;
}

size_t LiteralLines::lineEnd(size_t at) const {
    const void* p = memchr(text_.data() + at, '\n', text_.size() - at);
    return p ? static_cast<size_t>(static_cast<const char*>(p) - text_.data()) : text_.size();
}

std::optional<LiteralLines::Stretch> LiteralLines::next(size_t from) {
    const size_t hit = find(from);
    if (hit == npos) return std::nullopt;
    const char* const base = text_.data();
    // The stretch starts just after the last \n before the hit, or at from when there is none.
    const void* before = memrchr(base + from, '\n', hit - from);
    const size_t start = before ? static_cast<size_t>(static_cast<const char*>(before) - base) + 1 : from;
    size_t end = lineEnd(hit + literal_.size());
    while (end < text_.size()) {
        const size_t further = find(end + 1);
        // With the stretch ending at 100, a hit at 300 (200 bytes on) is joined and one at 400 is
        // not.
        if (further == npos || further - end > kJoinWithin) break;
        end = lineEnd(further + literal_.size());
    }
    return Stretch{start, end};
}

}  // namespace varnolt
