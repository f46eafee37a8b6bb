#pragma once
// Splits an SDLang document into tokens. Blanks, comments and line continuations between
// tokens are skipped; a line end that is not inside a comment or a literal is a token of its own.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "sdl/sdl.hpp"

namespace varnolt {

enum class SdlTokenType {
    Name,        // an identifier: a tag, namespace or attribute name
    Value,       // a literal or one of the keywords true, false, on, off, null
    Equals,      // =
    Colon,       // :
    OpenBrace,   // {
    CloseBrace,  // }
    LineEnd,     // a line end or ";"
    End,         // the end of the document
};

struct SdlToken {
    SdlTokenType type = SdlTokenType::End;
    std::string text;  // the name of a Name token; ";" or "\n" for a LineEnd token
    SdlValue value;    // of a Value token
    size_t line = 0;
    size_t column = 0;
};

// How a token is named in a message: "'b'", "'='", "end of file" ...
std::string describeSdlToken(const SdlToken& token);

class SdlLexer {
public:
    // `text` must be valid UTF-8 without a byte-order mark.
    SdlLexer(std::string_view text, std::shared_ptr<const std::string> path);

    // The next token; fails with an SdlError on anything that is not SDLang.
    SdlToken next();

    [[noreturn]] void fail(size_t line, size_t column, const std::string& detail) const;

private:
    // A position in the text; the column counts characters, not bytes.
    struct Mark {
        size_t pos;
        size_t line;
        size_t column;
    };

    bool atEnd() const noexcept { return pos_ >= text_.size(); }
    // The byte `ahead` bytes on, or -1 past the end.
    int peek(size_t ahead = 0) const noexcept;
    // The code point at the position and its length in bytes; 0 and 0 at the end.
    char32_t peekChar(size_t* length) const noexcept;
    bool atLineEnd() const noexcept;
    // Moves over one byte, or over a whole "\r\n".
    void advance() noexcept;
    void advanceChar() noexcept;
    Mark mark() const noexcept { return {pos_, line_, column_}; }
    void restore(const Mark& m) noexcept;
    [[noreturn]] void failAt(const Mark& m, const std::string& detail) const;

    bool atSeparator() const noexcept;
    void skipBlanks() noexcept;  // spaces and tabs only
    void skipToLineEnd() noexcept;
    void skipGap();
    // Over a line continuation at a "\": the blanks after it, the line end, and the blank lines
    // and leading blanks that follow. Fails when other text follows the "\" or the file ends.
    void continuation();
    std::string_view readDigits() noexcept;
    // Fails when a letter, digit, "_", ".", ":" or "-" stands right after a literal.
    void expectLiteralEnd() const;

    SdlValue startValue(const Mark& at) const;
    SdlToken valueToken(SdlValue value) const;
    SdlToken nameOrKeyword();
    SdlToken numberDateOrDuration();
    SdlToken doubleQuotedString();
    SdlToken backquotedString();
    SdlToken character();
    SdlToken binary();
    void dateTimeAfterDate(SdlValue& value);
    void duration(SdlValue& value, bool negative, std::string_view days, std::string_view hours, const Mark& start);
    // The milliseconds of ".fff" at the position: one to three digits, right-padded.
    int fraction();

    std::string_view text_;
    std::shared_ptr<const std::string> path_;
    size_t pos_ = 0;
    size_t line_ = 1;
    size_t column_ = 1;
};

}  // namespace varnolt
