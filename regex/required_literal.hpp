#pragma once
#include <cstdint>
#include <string>

namespace varnolt {

// What the translator knows about the bytes of every match of a piece of a pattern. The
// whole pattern's knowledge gives the literal a text must contain for a match: a text
// without it is not searched.

struct Literal {
    bool exact = true;   // the piece always matches exactly `text` (zero-width pieces: "")
    std::string text;    // exact: that text; otherwise a substring that every match contains
    std::string prefix;  // not exact: every match begins with it
    std::string suffix;  // not exact: every match ends with it

    static Literal unknown() { return {false, {}, {}, {}}; }
};

// The knowledge of `piece` repeated min to max times (max UINT32_MAX: unbounded).
Literal repeatedLiteral(const Literal& piece, uint32_t min, uint32_t max);

// The knowledge of a sequence of pieces, added left to right.
class LiteralRun {
public:
    void add(const Literal& piece);
    Literal result();

private:
    void keep(const std::string& s);

    std::string run_;  // the exact bytes since the last piece of unknown length
    std::string best_;
    std::string prefix_;
    bool exact_ = true;
};

}  // namespace varnolt
