#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace varnolt {

// What the translator knows about the bytes of every match of a piece of a pattern. The
// whole pattern's knowledge gives the literals a text must contain for a match (a text
// without one of them is not searched), and whether a match may reach across a line end.

struct Literal {
    bool exact = true;   // the piece always matches exactly `text` (zero-width pieces: "")
    std::string text;    // exact: that text
    std::string prefix;  // not exact: every match begins with it
    std::string suffix;  // not exact: every match ends with it
    std::vector<std::string> held;  // not exact: byte strings every match contains
    bool newline = false;  // some match may contain the byte \n

    static Literal unknown(bool newline) { return {false, {}, {}, {}, {}, newline}; }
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
    std::vector<std::string> held_;
    std::string prefix_;
    bool exact_ = true;
    bool newline_ = false;
};

// The byte strings every match of a piece with knowledge `literal` contains, in the order
// they stand in the pattern, each once, none of them inside another.
std::vector<std::string> requiredLiterals(const Literal& literal);

}  // namespace varnolt
