#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace varnolt {

enum class Utf8Fault {
    None,
    Invalid,    // a byte that cannot begin a sequence, a missing continuation, an overlong
                // form, a surrogate, or a code point above U+10FFFF
    Truncated,  // the text ends inside a sequence
};

struct Utf8Check {
    Utf8Fault fault = Utf8Fault::None;
    size_t offset = 0;  // of the first faulty sequence
};

// Checks a text against RFC 3629.
Utf8Check checkUtf8(std::string_view text) noexcept;

// The length of the sequence that a byte of any text begins, without looking further: 2, 3 or
// 4 for a byte that can begin a valid sequence of that length, 1 for any other byte (ASCII, a
// continuation byte, or a byte that no valid sequence holds).
size_t utf8LeadLength(char byte) noexcept;

// True for a continuation byte, which goes on a sequence and never begins a character.
constexpr bool isUtf8Continuation(char byte) noexcept { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Whether every byte of the text is ASCII (below 0x80); such a text is valid UTF-8.
bool isPureAscii(std::string_view text) noexcept;

// The length of the valid sequence that begins at `offset` (1 to 4); the text must be valid.
size_t utf8SequenceLength(std::string_view text, size_t offset) noexcept;

// The code point of the valid sequence that begins at `offset`, and its length in bytes.
char32_t decodeUtf8(std::string_view text, size_t offset, size_t& length) noexcept;

// Appends the UTF-8 form of a code point (at most U+10FFFF, no surrogate).
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace varnolt
