/*
 * Carries out the cursor's reading steps over a UTF-8 pattern: decoding the code point at a byte
 * offset, skipping Unicode white space, and turning a one-character escape into its code point.
 * Each step moves pos_ past exactly the bytes it used. fail throws a RegexError that names an
 * offset in the pattern, and parseCharEscape expects pos_ to sit just after a backslash.
 */
#include "regex/pattern_cursor.hpp"

#include "regex/regex_translate.hpp"
#include "text/utf8.hpp"

namespace varnolt {
namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool isWhiteSpace(char32_t c) {
    // The first range is tab, line feed, vertical tab, form feed and carriage return.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool isAsciiLetter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void PatternCursor::fail(size_t offset, std::string_view what) const {
    throw RegexError(invalidPatternMessage(p_, offset, what));
}

char32_t PatternCursor::decode(size_t at, size_t& length) const { return decodeUtf8(p_, at, length); }

char32_t PatternCursor::takeChar() {
    size_t length = 0;
    const char32_t c = decode(pos_, length);
    pos_ += length;
    return c;
}

// Stops at the first code point that is not white space; with none at the position it returns
// false and leaves pos_ where it was.
bool PatternCursor::skipWhiteSpace() {
    bool skipped = false;
    while (!atEnd()) {
        size_t length = 0;
        if (!isWhiteSpace(decode(pos_, length))) break;
        pos_ += length;
        skipped = true;
    }
    return skipped;
}

char32_t PatternCursor::parseCharEscape(size_t start) {
    const char c = peek();
    auto hex = [&](int digits) {
        char32_t v = 0;
        for (int k = 1; k <= digits; ++k) {
            if (!isHexDigit(peek(static_cast<size_t>(k))))
                fail(start, "\\x, \\u and \\U take exactly 2, 4 and 8 hexadecimal digits");
            const char h = peek(static_cast<size_t>(k));
            // OR-ing 0x20 lowers 'A' to 'F' into 'a' to 'f', so 'E' and 'e' both give 14.
            v = v * 16 + static_cast<char32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
        }
        pos_ += static_cast<size_t>(digits) + 1;
        // Eight hex digits fit in 32 bits, so v cannot overflow; values above U+10FFFF and
        // surrogates are rejected here.
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) fail(start, "not a Unicode code point");
        return v;
    };
    switch (c) {
    case 'x': return hex(2);
    case 'u': return hex(4);
    case 'U': return hex(8);
    case 'c': {
        const char x = peek(1);
        if (!isAsciiLetter(static_cast<unsigned char>(x))) fail(start, "\\c must be followed by an ASCII letter");
        pos_ += 2;
        // The low five bits ignore case: 'A' (0x41) and 'a' (0x61) both give 1.
        return static_cast<char32_t>(x & 0x1F);
    }
    case 'f': ++pos_; return 0x0C;
    case 'n': ++pos_; return 0x0A;
    case 'r': ++pos_; return 0x0D;
    case 't': ++pos_; return 0x09;
    case 'v': ++pos_; return 0x0B;
    case '0': ++pos_; return 0x00;
    // takeChar decodes the whole UTF-8 sequence, so an escaped multibyte character is taken as one
    // code point.
    default: return takeChar();  // any other escaped character is itself
    }
}

}  // namespace varnolt
