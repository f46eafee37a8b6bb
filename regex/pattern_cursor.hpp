#pragma once
#include <cstddef>
#include <string_view>

namespace varnolt {

// Reads a rule-file pattern: the current byte offset, failures that name an offset, and the
// pieces of syntax that every part of the parser shares.
class PatternCursor {
public:
    explicit PatternCursor(std::string_view pattern) : p_(pattern) {}

    std::string_view pattern() const { return p_; }
    size_t pos() const { return pos_; }
    void setPos(size_t pos) { pos_ = pos; }
    void advance(size_t bytes = 1) { pos_ += bytes; }

    // Fails with RegexError ("Invalid regular expression \"...\" at offset N: what").
    [[noreturn]] void fail(size_t offset, std::string_view what) const;

    bool atEnd() const { return pos_ >= p_.size(); }
    char peek(size_t ahead = 0) const { return pos_ + ahead < p_.size() ? p_[pos_ + ahead] : '\0'; }
    bool lookingAt(std::string_view s) const { return p_.substr(pos_).starts_with(s); }

    // The code point at `at` and its length; the pattern is valid UTF-8.
    char32_t decode(size_t at, size_t& length) const;
    char32_t takeChar();

    // Under x: skips the white space at the position; returns whether there was any.
    bool skipWhiteSpace();

    // The escapes that stand for one character (\x41, \u00E9, \U0001F600, \cA, \f \n \r \t
    // \v \0, and any other character for itself); the position is after the backslash,
    // `start` at it.
    char32_t parseCharEscape(size_t start);

private:
    std::string_view p_;
    size_t pos_ = 0;
};

// Unicode's White_Space property, which x skips.
bool isWhiteSpace(char32_t c);

bool isAsciiLetter(char32_t c);

}  // namespace varnolt
