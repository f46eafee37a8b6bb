/*
 * Turns SDLang text into tokens, one per call of next(). next() skips blanks, comments and line
 * continuations, then picks a reader by the first character: punctuation and line ends, quoted
 * strings, character and base64 literals, numbers, dates, date-times and durations, or names and
 * the keywords that are values. All readers share the cursor pos_ with line_ and column_, which
 * only advance, advanceChar and restore move, so places in messages stay right. A Mark saves all
 * three, which lets dateTimeAfterDate back out when no time follows a date. Every error throws an
 * SdlError through fail, so a reader never returns after one.
 */
#include "sdl/sdl_lexer.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <system_error>
#include <utility>

#include "sdl/sdl_unicode.hpp"
#include "text/utf8.hpp"

namespace varnolt {

namespace {

bool isDigit(int c) noexcept { return c >= '0' && c <= '9'; }
bool isAsciiLetter(int c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isBase64Digit(int c) noexcept { return isAsciiLetter(c) || isDigit(c) || c == '+' || c == '/'; }

// Callers pass only characters isBase64Digit accepts, or '='; '=' falls through to 63, but
// binary() puts zero bits in place of padding.
int base64Value(char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : 63;
}

// A character as a message shows it: 'x' when it is printable ASCII, else U+XXXX.
std::string showChar(char32_t c) {
    // The range leaves out space, so a space shows as U+0020, like control and non-ASCII
    // characters.
    if (c > 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
}

// The decimal digits as a number no larger than `limit`; false when they are larger.
bool parseDigits(std::string_view digits, uint64_t limit, uint64_t* out) noexcept {
    // Checks before each step that v * 10 + d cannot pass the limit: with limit 12, "12" passes (1
    // <= (12 - 2) / 10) and "13" fails (1 > 0). Every limit passed is at least 9, so limit - d
    // never wraps. Empty digits give 0, which lets missing seconds or days read as zero.
    uint64_t v = 0;
    for (const char c : digits) {
        const auto d = static_cast<uint64_t>(c - '0');
        if (v > (limit - d) / 10) return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

// The Gregorian rule applied to every year, zero and negative years included; C++ % keeps the
// sign, so -4 % 4 is still 0.
bool isLeapYear(int64_t y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// month must be 1 to 12, which the date reader checks before calling.
int daysInMonth(int64_t year, int month) noexcept {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

constexpr uint64_t kInt64Max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

}  // namespace

std::string describeSdlToken(const SdlToken& token) {
    switch (token.type) {
    case SdlTokenType::Name: return "'" + token.text + "'";
    case SdlTokenType::Value: return std::string("a value (") + sdlKindName(token.value.kind) + ")";
    case SdlTokenType::Equals: return "'='";
    case SdlTokenType::Colon: return "':'";
    case SdlTokenType::OpenBrace: return "'{'";
    case SdlTokenType::CloseBrace: return "'}'";
    // A LineEnd token's text tells a ';' from a real line end.
    case SdlTokenType::LineEnd: return token.text == ";" ? "';'" : "the line end";
    case SdlTokenType::End: return "the end of the file";
    }
    return "a token";
}

SdlLexer::SdlLexer(std::string_view text, std::shared_ptr<const std::string> path)
    : text_(text), path_(std::move(path)) {}

// Always throws; the readers rely on this and have no return after a failure.
void SdlLexer::fail(size_t line, size_t column, const std::string& detail) const {
    throw SdlError(*path_, line, column, detail);
}

void SdlLexer::failAt(const Mark& m, const std::string& detail) const { fail(m.line, m.column, detail); }

int SdlLexer::peek(size_t ahead) const noexcept {
    // Returns -1 past the end; min keeps the subtraction from wrapping if pos_ were beyond the
    // text. Bytes come back as 0 to 255, so UTF-8 lead bytes are not negative.
    if (ahead >= text_.size() - std::min(pos_, text_.size())) return -1;
    return static_cast<unsigned char>(text_[pos_ + ahead]);
}

char32_t SdlLexer::peekChar(size_t* length) const noexcept {
    *length = 0;
    // length stays 0 at the end, which callers use as their end test.
    if (atEnd()) return 0;
    return decodeUtf8(text_, pos_, *length);
}

bool SdlLexer::atLineEnd() const noexcept {
    const int c = peek();
    return c == '\n' || c == '\r';
}

// Moves one byte; "\r\n" counts as a single line end. For "é" at column 1, stepping over its first
// byte keeps column 1 because a continuation byte follows, and stepping over the second makes it
// 2.
void SdlLexer::advance() noexcept {
    if (atEnd()) return;
    const char c = text_[pos_];
    ++pos_;
    if (c == '\n' || c == '\r') {
        if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
        ++line_;
        column_ = 1;
        return;
    }
    // The column moves on when the next character begins, not at the bytes inside one.
    if (pos_ >= text_.size() || !isUtf8Continuation(text_[pos_])) ++column_;
}

// Steps over a whole multi-byte character at once as one column; single bytes go through advance
// so line ends are still counted.
void SdlLexer::advanceChar() noexcept {
    size_t length = 0;
    peekChar(&length);
    if (length <= 1) {
        advance();
        return;
    }
    pos_ += length;
    ++column_;
}

void SdlLexer::restore(const Mark& m) noexcept {
    pos_ = m.pos;
    line_ = m.line;
    column_ = m.column;
}

// Line ends are not separators: they are tokens that end a statement.
bool SdlLexer::atSeparator() const noexcept {
    const int c = peek();
    if (c == ' ' || c == '\t' || c == 0x0B || c == 0x0C) return true;
    if (c < 0x80) return false;
    size_t length = 0;
    return isUnicodeSpaceSeparator(peekChar(&length));
}

// Only space and tab, unlike atSeparator; used inside strings and between a date and its time.
void SdlLexer::skipBlanks() noexcept {
    while (peek() == ' ' || peek() == '\t') advance();
}

void SdlLexer::skipToLineEnd() noexcept {
    while (!atEnd() && !atLineEnd()) advance();
}

// Skips everything between tokens except line ends, which next() must report as tokens.
void SdlLexer::skipGap() {
    while (!atEnd()) {
        const int c = peek();
        if (atSeparator()) {
            advanceChar();
            continue;
        }
        // A "--" comment can only begin where a token could: inside a name it is part of the name.
        if (c == '#' || (c == '/' && peek(1) == '/') || (c == '-' && peek(1) == '-')) {
            // The line end after the comment is left in place, so it still ends the statement.
            skipToLineEnd();
            continue;
        }
        if (c == '/' && peek(1) == '*') {
            const Mark start = mark();
            advance();
            advance();
            while (!(peek() == '*' && peek(1) == '/')) {
                if (atEnd()) failAt(start, "'/*' comment without its closing '*/'");
                advance();
            }
            advance();
            advance();
            continue;
        }
        if (c == '\\') {
            continuation();
            continue;
        }
        return;
    }
}

// Requires only separators between the '\' and the line end, then swallows that line end, any
// blank lines after it and the next line's leading separators, so the statement goes on. Reaching
// the end of the text first, even after blank lines, fails at the backslash.
void SdlLexer::continuation() {
    const Mark start = mark();
    advance();
    while (atSeparator()) advanceChar();
    if (atEnd()) failAt(start, "line continuation '\\' at the end of the file");
    if (!atLineEnd()) failAt(start, "line continuation '\\' must be the last thing on its line");
    advance();
    for (;;) {
        while (atSeparator()) advanceChar();
        if (atEnd()) failAt(start, "line continuation '\\' at the end of the file");
        if (!atLineEnd()) break;
        advance();
    }
}

// ASCII digits only; an empty view when there are none, which readers use to detect a missing
// part.
std::string_view SdlLexer::readDigits() noexcept {
    const size_t start = pos_;
    while (isDigit(peek())) advance();
    return text_.substr(start, pos_ - start);
}

// Refuses a literal run straight into a name-like character, so "12abc" or "1.5.2" is an error
// rather than two tokens. Length 0 means the end of the text, which is accepted.
void SdlLexer::expectLiteralEnd() const {
    size_t length = 0;
    const char32_t c = peekChar(&length);
    if (length == 0) return;
    if (c == '_' || c == '.' || c == ':' || c == '-' || isUnicodeLetter(c) || isUnicodeDigit(c)) {
        fail(line_, column_, "unexpected " + showChar(c) + " right after a literal");
    }
}

SdlValue SdlLexer::startValue(const Mark& at) const {
    SdlValue value;
    value.place = SdlPlace{path_, at.line, at.column};
    return value;
}

SdlToken SdlLexer::valueToken(SdlValue value) const {
    SdlToken token;
    token.type = SdlTokenType::Value;
    token.line = value.place.line;
    token.column = value.place.column;
    token.value = std::move(value);
    return token;
}

// The token's place is taken after the gap, so it points at the token itself.
SdlToken SdlLexer::next() {
    skipGap();
    SdlToken token;
    token.line = line_;
    token.column = column_;
    if (atEnd()) return token;
    const int c = peek();
    switch (c) {
    case '\r':
    case '\n':
        advance();
        token.type = SdlTokenType::LineEnd;
        token.text = "\n";
        return token;
    case ';':
        advance();
        token.type = SdlTokenType::LineEnd;
        token.text = ";";
        return token;
    case '{':
    case '}':
    case '=':
    case ':':
        advance();
        token.type = c == '{'   ? SdlTokenType::OpenBrace
                     : c == '}' ? SdlTokenType::CloseBrace
                     : c == '=' ? SdlTokenType::Equals
                                : SdlTokenType::Colon;
        token.text = static_cast<char>(c);
        return token;
    case '"': return doubleQuotedString();
    case '`': return backquotedString();
    case '\'': return character();
    case '[': return binary();
    default: break;
    }
    // A number, date or duration begins with a digit, with '-' before a digit or '.', or with '.'
    // before a digit. So "-.5" is a number, while "-x" reaches the name test below and fails,
    // since '-' cannot begin a name.
    if (isDigit(c) || (c == '-' && (isDigit(peek(1)) || peek(1) == '.')) || (c == '.' && isDigit(peek(1)))) {
        return numberDateOrDuration();
    }
    size_t length = 0;
    const char32_t cp = peekChar(&length);
    // Digits, '-', '.' and '$' may follow inside a name but cannot begin one.
    if (cp == '_' || isUnicodeLetter(cp)) return nameOrKeyword();
    fail(line_, column_, "unexpected character " + showChar(cp));
}

SdlToken SdlLexer::nameOrKeyword() {
    const Mark start = mark();
    advanceChar();
    for (;;) {
        size_t length = 0;
        const char32_t c = peekChar(&length);
        if (length == 0) break;
        if (c != '_' && c != '-' && c != '.' && c != '$' && !isUnicodeLetter(c) && !isUnicodeDigit(c)) break;
        advanceChar();
    }
    const std::string_view word = text_.substr(start.pos, pos_ - start.pos);
    // Compared with the whole word, so "trueish" stays a name.
    if (word == "true" || word == "on" || word == "false" || word == "off" || word == "null") {
        SdlValue value = startValue(start);
        if (word == "null") {
            value.kind = SdlKind::Null;
        } else {
            value.kind = SdlKind::Boolean;
            value.integer = (word == "true" || word == "on") ? 1 : 0;
        }
        return valueToken(std::move(value));
    }
    SdlToken token;
    token.type = SdlTokenType::Name;
    token.text = std::string(word);
    token.line = start.line;
    token.column = start.column;
    return token;
}

// Tries shapes in this order: year/month/day with an optional time, then hh:mm:ss, then
// Nd:hh:mm:ss, and otherwise a number with an optional fraction and suffix. The first three need
// digits before any '.', so ".5" is always a number.
SdlToken SdlLexer::numberDateOrDuration() {
    const Mark start = mark();
    const bool negative = peek() == '-';
    if (negative) advance();
    const std::string_view whole = readDigits();
    SdlValue value = startValue(start);

    if (!whole.empty()) {
        if (peek() == '/' && isDigit(peek(1))) {
            advance();
            const std::string_view month = readDigits();
            if (peek() != '/' || !isDigit(peek(1))) fail(line_, column_, "a date is written year/month/day");
            advance();
            const std::string_view day = readDigits();
            uint64_t y = 0;
            uint64_t m = 0;
            uint64_t d = 0;
            if (!parseDigits(whole, kInt64Max, &y)) failAt(start, "the year of the date is out of range");
            // Month 0 ("00" too) and months above 12 fail through parseDigits' limit or the zero
            // test.
            if (!parseDigits(month, 12, &m) || m == 0) failAt(start, "the date has no month " + std::string(month));
            value.date.year = negative ? -static_cast<int64_t>(y) : static_cast<int64_t>(y);
            value.date.month = static_cast<int>(m);
            // The day limit follows the month and, for February, the leap-year rule applied to the
            // signed year.
            if (!parseDigits(day, 31, &d) || d == 0 ||
                d > static_cast<uint64_t>(daysInMonth(value.date.year, value.date.month))) {
                failAt(start, "the date has no day " + std::string(day) + " in its month");
            }
            value.date.day = static_cast<int>(d);
            value.kind = SdlKind::Date;
            expectLiteralEnd();
            // Runs after expectLiteralEnd, so a letter glued to the day fails before any time is
            // looked for.
            dateTimeAfterDate(value);
            return valueToken(std::move(value));
        }
        // Digits followed directly by ':' make a duration without days, so a bare 12:30:00 is a
        // duration, never a time of day.
        if (peek() == ':') {
            duration(value, negative, {}, whole, start);
            return valueToken(std::move(value));
        }
        // Only a lowercase 'd' directly followed by ':' marks days; an uppercase 'D' falls through
        // to the suffixes and is refused there.
        if (peek() == 'd' && peek(1) == ':') {
            advance();
            advance();
            const std::string_view hours = readDigits();
            if (hours.empty() || peek() != ':') failAt(start, "a duration is written [days d:]hh:mm:ss");
            duration(value, negative, whole, hours, start);
            return valueToken(std::move(value));
        }
    }

    bool hasDot = false;
    std::string_view part;
    if (peek() == '.') {
        // So "5." fails here instead of being read as 5 followed by a stray '.'.
        if (!isDigit(peek(1))) fail(line_, column_, "a '.' in a number must be followed by a digit");
        advance();
        part = readDigits();
        hasDot = true;
    }
    // Rebuilt from the parts read, sign included, for from_chars and for messages.
    std::string literal;
    if (negative) literal += '-';
    literal += whole;
    if (hasDot) {
        literal += '.';
        literal += part;
    }

    const int s0 = peek();
    const int s1 = peek(1);
    // 'L' only applies without a fraction: in "1.5L" the 'L' is left in place and expectLiteralEnd
    // refuses it. F, D and BD apply to integers too, so "5f" is the float 5.
    if (!hasDot && (s0 == 'L' || s0 == 'l')) {
        value.kind = SdlKind::Int64;
        advance();
    } else if (s0 == 'F' || s0 == 'f') {
        value.kind = SdlKind::Float;
        advance();
    } else if (s0 == 'D' || s0 == 'd') {
        value.kind = SdlKind::Double;
        advance();
        // column_ - 1 points back at the suffix letter just passed, which is followed by ':'.
        if (peek() == ':') fail(line_, column_ - 1, "the day marker of a duration is a lowercase 'd'");
    } else if ((s0 == 'B' || s0 == 'b') && (s1 == 'D' || s1 == 'd')) {
        value.kind = SdlKind::Decimal;
        advance();
        advance();
    } else {
        value.kind = hasDot ? SdlKind::Double : SdlKind::Int32;
    }
    expectLiteralEnd();

    switch (value.kind) {
    case SdlKind::Int32:
    case SdlKind::Int64: {
        const bool wide = value.kind == SdlKind::Int64;
        const uint64_t max = wide ? kInt64Max : static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
        uint64_t v = 0;
        // A negative value may be one larger in magnitude: an int32 accepts -2147483648 but not
        // 2147483648.
        if (!parseDigits(whole, max + (negative ? 1 : 0), &v)) {
            failAt(start, literal + " is out of range for " + (wide ? "an int64" : "an int32"));
        }
        // -v computed in unsigned arithmetic, so the most negative value does not overflow.
        value.integer = negative ? static_cast<int64_t>(~v + 1) : static_cast<int64_t>(v);
        break;
    }
    case SdlKind::Double:
    case SdlKind::Float: {
        const char* first = literal.data();
        const char* last = first + literal.size();
        std::from_chars_result r{};
        // Parsing as float rounds to single precision before the value is widened into real.
        if (value.kind == SdlKind::Float) {
            float f = 0;
            r = std::from_chars(first, last, f);
            value.real = f;
        } else {
            r = std::from_chars(first, last, value.real);
        }
        // A literal below 1 can only be out of range by being too small for the kind: it is zero.
        const bool belowOne = whole.find_first_not_of('0') == std::string_view::npos;
        if (r.ec == std::errc::result_out_of_range && belowOne) {
            value.real = negative ? -0.0 : 0.0;
        } else if (r.ec != std::errc() || r.ptr != last) {
            failAt(start, literal + " is out of range for " + (value.kind == SdlKind::Float ? "a float" : "a double"));
        }
        break;
    }
    // Decimal is the only kind left here, since the suffix chain sets one of five kinds.
    default:  // Decimal: kept as written, any precision
        value.text = std::move(literal);
        break;
    }
    return valueToken(std::move(value));
}

// Expects the cursor on the '.', takes one to three digits and scales them to milliseconds: ".5"
// gives 500, ".05" gives 50, ".123" gives 123.
int SdlLexer::fraction() {
    advance();  // the '.'
    const Mark digitsAt = mark();
    const std::string_view digits = readDigits();
    if (digits.empty()) fail(line_, column_, "a '.' in a time must be followed by a digit");
    if (digits.size() > 3) failAt(digitsAt, "a fraction of a second has at most three digits");
    int ms = 0;
    for (const char c : digits) ms = ms * 10 + (c - '0');
    for (size_t k = digits.size(); k < 3; ++k) ms *= 10;  // .5 is 500 ms
    return ms;
}

void SdlLexer::dateTimeAfterDate(SdlValue& value) {
    // A time on the same logical line makes the date a date-time; anything else is left for
    // the next token.
    const Mark afterDate = mark();
    // Blanks and line continuations may stand between the date and the time.
    skipBlanks();
    while (peek() == '\\') {
        continuation();
        skipBlanks();
    }
    const Mark timeAt = mark();
    const std::string_view hours = readDigits();
    if (hours.empty() || peek() != ':') {
        // Back to just after the date, so nothing skipped is lost and, for example, a following
        // integer is read as its own token.
        restore(afterDate);
        return;
    }
    advance();
    const std::string_view minutes = readDigits();
    if (minutes.empty()) fail(line_, column_, "a time is written hh:mm[:ss[.fff]]");
    std::string_view seconds;
    if (peek() == ':') {
        advance();
        seconds = readDigits();
        if (seconds.empty()) fail(line_, column_, "a time is written hh:mm[:ss[.fff]]");
        if (peek() == '.') value.time.millisecond = fraction();
    } else if (peek() == '.') {
        fail(line_, column_, "a fraction of a second needs the seconds: hh:mm:ss.fff");
    }
    uint64_t h = 0;
    uint64_t m = 0;
    uint64_t s = 0;
    // Missing seconds read as 0 from the empty view; hour 24, minute 60 and second 60 are refused.
    if (!parseDigits(hours, 23, &h) || !parseDigits(minutes, 59, &m) || !parseDigits(seconds, 59, &s)) {
        failAt(timeAt, "not a time of day on a 24-hour clock");
    }
    value.time.hour = static_cast<int>(h);
    value.time.minute = static_cast<int>(m);
    value.time.second = static_cast<int>(s);
    // A zone is '-' then an ASCII letter, so "-UTC" or "-GMT+02:00" is read as a zone. A numeric
    // "-05:00" is not, and expectLiteralEnd then refuses its '-'.
    if (peek() == '-' && isAsciiLetter(peek(1))) {
        advance();
        const size_t zoneStart = pos_;
        advance();
        for (;;) {
            const int c = peek();
            if (!isAsciiLetter(c) && !isDigit(c) && c != '/' && c != '_' && c != '+' && c != '-' && c != ':') break;
            advance();
        }
        value.zone = std::string(text_.substr(zoneStart, pos_ - zoneStart));
        value.hasZone = true;
    }
    expectLiteralEnd();
    value.kind = SdlKind::DateTime;
}

// Entered with the cursor on the ':' after the hours. An empty days view reads as 0. Each part may
// be as large as int64 allows and is kept without carry, and the sign applies to the whole
// duration.
void SdlLexer::duration(SdlValue& value, bool negative, std::string_view days, std::string_view hours,
                        const Mark& start) {
    static const char* const kShape = "a duration is written [-][days d:]hh:mm:ss[.fff]";
    advance();  // the ':' after the hours
    const std::string_view minutes = readDigits();
    if (minutes.empty() || peek() != ':') failAt(start, kShape);
    advance();
    const std::string_view seconds = readDigits();
    if (seconds.empty()) failAt(start, kShape);
    if (peek() == '.') value.duration.milliseconds = fraction();
    uint64_t d = 0;
    uint64_t h = 0;
    uint64_t m = 0;
    uint64_t s = 0;
    if (!parseDigits(days, kInt64Max, &d) || !parseDigits(hours, kInt64Max, &h) ||
        !parseDigits(minutes, kInt64Max, &m) || !parseDigits(seconds, kInt64Max, &s)) {
        failAt(start, "a part of the duration is out of range");
    }
    value.duration.negative = negative;
    value.duration.days = static_cast<int64_t>(d);
    value.duration.hours = static_cast<int64_t>(h);
    value.duration.minutes = static_cast<int64_t>(m);
    value.duration.seconds = static_cast<int64_t>(s);
    value.kind = SdlKind::Duration;
    expectLiteralEnd();
}

// Copies bytes one at a time, so UTF-8 text passes through unchanged while advance keeps the
// column per character. A raw line end is an error unless a '\' before it continues the string.
SdlToken SdlLexer::doubleQuotedString() {
    const Mark start = mark();
    SdlValue value = startValue(start);
    value.kind = SdlKind::String;
    std::string& out = value.text;
    advance();
    for (;;) {
        if (atEnd()) failAt(start, "string without its closing '\"'");
        const char c = text_[pos_];
        if (c == '"') {
            advance();
            break;
        }
        if (c == '\r' || c == '\n') {
            fail(line_, column_, "line end inside a \"...\" string (end the line with '\\' to continue it)");
        }
        if (c != '\\') {
            out += c;
            advance();
            continue;
        }
        const Mark escape = mark();
        advance();
        const int e = peek();
        switch (e) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        // failAt throws, so this case never falls into the continuation cases below.
        case -1: failAt(start, "string without its closing '\"'");
        case ' ':
        case '\t':
        case '\r':
        case '\n':
            // A continuation: the backslash, the blanks after it, the line end, blank lines
            // and the next line's leading blanks are dropped.
            skipBlanks();
            // Only a line end may follow the blanks after the backslash, so "ab\", a line end and
            // "   cd" give "abcd".
            if (!atLineEnd()) failAt(escape, "only a line end may follow '\\' and blanks in a string");
            advance();
            for (;;) {
                skipBlanks();
                if (!atLineEnd()) break;
                advance();
            }
            // Skips the advance below, which steps over a one-character escape.
            continue;
        default: {
            size_t length = 0;
            const char32_t shown = peekChar(&length);
            failAt(escape, "unknown escape in a string: '\\' followed by " + showChar(shown));
        }
        }
        advance();
    }
    return valueToken(std::move(value));
}

// Has no escapes and may span lines; the cursor is walked through advance to the closing '`' so
// line and column stay right across the line ends inside.
SdlToken SdlLexer::backquotedString() {
    const Mark start = mark();
    SdlValue value = startValue(start);
    value.kind = SdlKind::String;
    const size_t end = text_.find('`', pos_ + 1);
    if (end == std::string_view::npos) failAt(start, "string without its closing '`'");
    // Taken exactly as written, line ends included.
    value.text = std::string(text_.substr(pos_ + 1, end - pos_ - 1));
    while (pos_ <= end) advance();
    return valueToken(std::move(value));
}

// Takes one escape or one whole UTF-8 character and then requires the closing quote, so 'ab' fails
// at the 'b' while 'é' holds its two bytes.
SdlToken SdlLexer::character() {
    const Mark start = mark();
    SdlValue value = startValue(start);
    value.kind = SdlKind::Character;
    advance();
    const int c = peek();
    if (c == -1) failAt(start, "character literal without its closing \"'\"");
    if (c == '\'') failAt(start, "empty character literal ''");
    if (c == '\r' || c == '\n') failAt(start, "line end inside a character literal");
    if (c == '\\') {
        advance();
        switch (peek()) {
        case '\\': value.text.push_back('\\'); break;
        case '\'': value.text.push_back('\''); break;
        case 'n': value.text.push_back('\n'); break;
        case 'r': value.text.push_back('\r'); break;
        case 't': value.text.push_back('\t'); break;
        case -1: failAt(start, "character literal without its closing \"'\"");
        default: {
            size_t length = 0;
            const char32_t shown = peekChar(&length);
            failAt(start, "unknown escape in a character literal: '\\' followed by " + showChar(shown));
        }
        }
        advance();
    } else {
        size_t length = 0;
        peekChar(&length);
        value.text = std::string(text_.substr(pos_, length));
        advanceChar();
    }
    if (peek() != '\'') failAt(start, "a character literal holds exactly one character");
    advance();
    return valueToken(std::move(value));
}

// Skips blanks and line ends inside the brackets and gathers the base64 digits. It then decodes
// each group of four into three bytes, fewer for a padded last group; "[]" gives empty data.
SdlToken SdlLexer::binary() {
    const Mark start = mark();
    SdlValue value = startValue(start);
    value.kind = SdlKind::Binary;
    advance();
    std::string digits;
    for (;;) {
        const int c = peek();
        if (c == -1) failAt(start, "binary literal without its closing ']'");
        if (c == ']') {
            advance();
            break;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            advance();
            continue;
        }
        if (!isBase64Digit(c) && c != '=') {
            size_t length = 0;
            fail(line_, column_, "unexpected " + showChar(peekChar(&length)) + " in base64 data");
        }
        digits += static_cast<char>(c);
        advance();
    }
    if (digits.size() % 4 != 0) failAt(start, "base64 data whose length is not a multiple of 4");
    std::string& out = value.text;
    // An upper bound: padding only makes the result shorter.
    out.reserve(digits.size() / 4 * 3);
    for (size_t i = 0; i < digits.size(); i += 4) {
        const bool last = i + 4 == digits.size();
        const char* q = digits.data() + i;
        // pad is 1 for a group ending in one '=' and 2 for a group ending in two; such a group
        // yields 2 or 1 bytes instead of 3.
        const int pad = (q[3] == '=') + (q[2] == '=' && q[3] == '=');
        // "=" may only end the data: one or two of them in the last group of four.
        const bool badPad = q[0] == '=' || q[1] == '=' || (q[2] == '=' && q[3] != '=') || (pad > 0 && !last);
        if (badPad) failAt(start, "misplaced '=' in base64 data");
        // The four 6-bit values fill 24 bits, first digit highest; padding adds zero bits.
        const uint32_t bits = (static_cast<uint32_t>(base64Value(q[0])) << 18) |
                              (static_cast<uint32_t>(base64Value(q[1])) << 12) |
                              (pad >= 2 ? 0 : static_cast<uint32_t>(base64Value(q[2])) << 6) |
                              (pad >= 1 ? 0 : static_cast<uint32_t>(base64Value(q[3])));
        out += static_cast<char>((bits >> 16) & 0xFF);
        if (pad < 2) out += static_cast<char>((bits >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(bits & 0xFF);
    }
    return valueToken(std::move(value));
}

}  // namespace varnolt
