// The rule-file pattern dialect, translated into a PCRE2 pattern.
//
// PCRE2's own syntax and its definitions of \w, \s and \b differ from the dialect, so every
// pattern is parsed here: what the dialect refuses fails with the offset and the reason, and
// what it accepts is written out again as an equivalent pure-ASCII PCRE2 pattern.
//
// - Option groups (?imsx-imsx) hold from where they stand to the end of the whole pattern.
//   Only i reaches PCRE2 (which scopes options to groups, so (?i)/(?-i) is written again
//   after a group closes); m, s and x are carried out by the translation of ^, $, . and by
//   skipping white space.
// - Every literal that is not an ASCII letter or digit is written \x{H}, so no PCRE2
//   metacharacter, blank or non-ASCII byte reaches PCRE2.
// - Classes are parsed here into the tree of regex/regex_class, which writes them out.
#include "regex/regex_translate.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "regex/regex_class.hpp"
#include "regex/unicode_properties.hpp"
#include "text/utf8.hpp"

namespace varnolt {
namespace {

constexpr size_t kMaxNesting = 200;                       // groups and classes together
constexpr size_t kMaxClassHeight = 1000;                  // set operations chained in one class
constexpr size_t kMaxTranslatedSize = 2 * 1024 * 1024;    // far beyond what PCRE2 can compile
constexpr uint32_t kMaxCount = 65535;
constexpr uint32_t kMaxGroups = 65535;
constexpr uint32_t kUnbounded = UINT32_MAX;
constexpr size_t kMaxRepeatedLiteral = 256;

constexpr std::string_view kDotChar = "[^\\n\\r]";
// Unicode's word characters (UTS #18), as a class body.
constexpr std::string_view kWordBody = "\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}";
constexpr std::string_view kWordBoundary =
    "(?:(?<=[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}])(?![\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}])"
    "|(?<![\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}])(?=[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]))";
constexpr std::string_view kNotWordBoundary =
    "(?:(?<=[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}])(?=[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}])"
    "|(?<![\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}])(?![\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]))";
// Line ends under m: \n, \r, U+0085, U+2028, U+2029; \r\n counts as one.
constexpr std::string_view kLineStart =
    "(?:\\A|(?<=[\\n\\r\\x{85}\\x{2028}\\x{2029}])(?!\\z)(?!(?<=\\r)\\n))";
constexpr std::string_view kLineEnd = "(?:\\z|(?=[\\n\\r\\x{85}\\x{2028}\\x{2029}])(?!(?<=\\r)\\n))";

bool isAsciiLetter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Unicode's White_Space property, which x skips.
bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Is the text one escape that PCRE2 accepts outside a class too (\d, \p{..} ...)?
bool isBareEscape(std::string_view body) {
    if (body.size() == 2 && body[0] == '\\') return true;
    return body.size() > 4 && body[0] == '\\' && (body[1] == 'p' || body[1] == 'P') && body[2] == '{' &&
           body.find('}') == body.size() - 1;
}

// What a parsed piece tells about the bytes of every match of it.
struct Literal {
    bool exact = true;   // the piece always matches exactly `text` (zero-width pieces: "")
    std::string text;    // exact: that text; otherwise a substring that every match contains
    std::string prefix;  // not exact: every match begins with it
    std::string suffix;  // not exact: every match ends with it

    static Literal unknown() { return {false, {}, {}, {}}; }
};

// Literal knowledge of a sequence of pieces.
class LiteralRun {
public:
    void add(const Literal& piece) {
        if (piece.exact) {
            run_ += piece.text;
            return;
        }
        run_ += piece.prefix;
        if (exact_) prefix_ = run_;
        keep(run_);
        keep(piece.text);
        run_ = piece.suffix;
        exact_ = false;
    }
    Literal result() {
        if (exact_) return {true, run_, {}, {}};
        keep(run_);
        return {false, best_, prefix_, run_};
    }

private:
    void keep(const std::string& s) {
        if (s.size() > best_.size()) best_ = s;
    }
    std::string run_;     // the exact bytes since the last piece of unknown length
    std::string best_;
    std::string prefix_;
    bool exact_ = true;
};

struct Quantifier {
    uint32_t min = 0;
    uint32_t max = 0;
};

struct Item {
    bool repeatable = true;
    Literal literal;
};

class Translator {
public:
    Translator(std::string_view pattern, SubjectForm form) : p_(pattern), ascii_(form == SubjectForm::Ascii) {}

    PatternTranslation run() {
        const Utf8Check check = checkUtf8(p_);
        if (check.fault != Utf8Fault::None) fail(check.offset, "the pattern is not valid UTF-8");
        Literal whole = parseAlternation();
        if (!atEnd()) fail(pos_, "unmatched ')'");
        if (out_.size() > kMaxTranslatedSize) fail(0, "regular expression is too large");
        result_.pcre2Pattern = std::move(out_);
        result_.groupCount = groupsOpened_;
        result_.requiredLiteral = std::move(whole.text);
        return std::move(result_);
    }

private:
    [[noreturn]] void fail(size_t offset, std::string_view what) const {
        throw RegexError(invalidPatternMessage(p_, offset, what));
    }

    bool atEnd() const { return pos_ >= p_.size(); }
    char peek(size_t ahead = 0) const { return pos_ + ahead < p_.size() ? p_[pos_ + ahead] : '\0'; }
    bool lookingAt(std::string_view s) const { return p_.substr(pos_).starts_with(s); }

    char32_t decode(size_t at, size_t& length) const { return decodeUtf8(p_, at, length); }
    char32_t takeChar() {
        size_t length = 0;
        const char32_t c = decode(pos_, length);
        pos_ += length;
        return c;
    }

    void mark(size_t patternOffset) {
        if (!result_.marks.empty() && result_.marks.back().translatedOffset == out_.size()) {
            result_.marks.back().patternOffset = patternOffset;
        } else {
            result_.marks.push_back({out_.size(), patternOffset});
        }
    }

    void checkSize(const std::string& s, size_t at) const {
        if (s.size() > kMaxTranslatedSize) fail(at, "regular expression is too large");
    }

    // PCRE2 scopes (?i) to the group it stands in; the dialect does not. Writes the case
    // state again wherever PCRE2's differs from the dialect's.
    void syncCase() {
        if (pcreCaseless_ == flags_.i) return;
        out_ += flags_.i ? "(?i)" : "(?-i)";
        pcreCaseless_ = flags_.i;
    }

    // Skips what the pattern lets stand between tokens: (?#...) comments and, under x,
    // white space.
    void skipIgnorable() {
        for (;;) {
            if (atEnd()) return;
            if (flags_.x) {
                size_t length = 0;
                if (isWhiteSpace(decode(pos_, length))) {
                    pos_ += length;
                    continue;
                }
            }
            if (lookingAt("(?#")) {
                const size_t close = p_.find(')', pos_ + 3);
                if (close == std::string_view::npos) fail(pos_, "missing ')' to end the comment");
                pos_ = close + 1;
                continue;
            }
            return;
        }
    }

    // A count {n}, {n,}, {n,m} or {,m} at `at`; blanks may stand beside the braces and the comma.
    bool countAt(size_t at, Quantifier* q = nullptr, size_t* end = nullptr) const {
        size_t i = at;
        if (i >= p_.size() || p_[i] != '{') return false;
        ++i;
        auto blanks = [&] {
            while (i < p_.size() && (p_[i] == ' ' || p_[i] == '\t')) ++i;
        };
        auto number = [&](uint32_t& value) {
            const size_t start = i;
            uint64_t v = 0;
            while (i < p_.size() && p_[i] >= '0' && p_[i] <= '9') {
                v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(p_[i] - '0'), uint64_t{1} << 40);
                ++i;
            }
            value = static_cast<uint32_t>(std::min<uint64_t>(v, kUnbounded - 1));
            return i > start;
        };
        uint32_t lo = 0;
        uint32_t hi = 0;
        blanks();
        const bool hasLo = number(lo);
        blanks();
        bool hasComma = false;
        bool hasHi = false;
        if (i < p_.size() && p_[i] == ',') {
            hasComma = true;
            ++i;
            blanks();
            hasHi = number(hi);
            blanks();
        }
        if (i >= p_.size() || p_[i] != '}') return false;
        if (!hasLo && !hasHi) return false;
        if (q) {
            q->min = hasLo ? lo : 0;
            q->max = hasComma ? (hasHi ? hi : kUnbounded) : lo;
        }
        if (end) *end = i + 1;
        return true;
    }

    bool atQuantifier() const {
        const char c = peek();
        return c == '*' || c == '+' || c == '?' || (c == '{' && countAt(pos_));
    }

    Literal parseAlternation() {
        Literal first = parseSequence();
        bool alternatives = false;
        while (peek() == '|' && !atEnd()) {
            ++pos_;
            out_ += '|';
            alternatives = true;
            parseSequence();
        }
        if (alternatives) return Literal::unknown();
        return first;
    }

    Literal parseSequence() {
        LiteralRun run;
        for (;;) {
            skipIgnorable();
            if (atEnd() || peek() == '|' || peek() == ')') break;
            Item item = parseAtom();
            skipIgnorable();
            if (!item.repeatable) {
                if (atQuantifier()) fail(pos_, "quantifier does not follow a repeatable item");
                run.add(item.literal);
            } else if (atQuantifier()) {
                const Quantifier q = parseQuantifier();
                skipIgnorable();
                if (atQuantifier()) fail(pos_, "nested quantifier");
                run.add(repeated(item.literal, q));
            } else {
                run.add(item.literal);
            }
            syncCase();
        }
        return run.result();
    }

    static Literal repeated(const Literal& piece, const Quantifier& q) {
        if (q.min == 0) return Literal::unknown();
        std::string least;  // every match begins (and ends) with `min` matches of an exact piece
        if (piece.exact) {
            for (uint32_t k = 0; k < q.min && least.size() + piece.text.size() <= kMaxRepeatedLiteral; ++k)
                least += piece.text;
            if (q.min == q.max && least.size() == piece.text.size() * q.min) return {true, least, {}, {}};
            return {false, least, least, least};
        }
        return {false, piece.text, piece.prefix, piece.suffix};
    }

    Quantifier parseQuantifier() {
        const size_t start = pos_;
        Quantifier q;
        mark(start);
        switch (peek()) {
        case '*':
            ++pos_;
            q = {0, kUnbounded};
            out_ += '*';
            break;
        case '+':
            ++pos_;
            q = {1, kUnbounded};
            out_ += '+';
            break;
        case '?':
            ++pos_;
            q = {0, 1};
            out_ += '?';
            break;
        default: {
            size_t end = 0;
            countAt(pos_, &q, &end);
            pos_ = end;
            if (q.min > kMaxCount || (q.max != kUnbounded && q.max > kMaxCount))
                fail(start, "number too big in {} quantifier");
            if (q.max < q.min) fail(start, "numbers out of order in {} quantifier");
            out_ += '{';
            out_ += std::to_string(q.min);
            if (q.max != q.min) {
                out_ += ',';
                if (q.max != kUnbounded) out_ += std::to_string(q.max);
            }
            out_ += '}';
        }
        }
        skipIgnorable();
        if (peek() == '?' && !atEnd()) {
            ++pos_;
            out_ += '?';
        }
        return q;
    }

    Item parseAtom() {
        const size_t start = pos_;
        switch (peek()) {
        case '(': return parseGroup();
        case '[': return parseClass();
        case '\\': return parseEscape();
        case '.':
            ++pos_;
            mark(start);
            out_ += flags_.s ? kAnyCharPattern : kDotChar;
            return {true, Literal::unknown()};
        case '^':
            ++pos_;
            mark(start);
            out_ += flags_.m ? kLineStart : "\\A";
            return {false, {}};
        case '$':
            ++pos_;
            mark(start);
            out_ += flags_.m ? kLineEnd : "\\z";
            return {false, {}};
        case '*':
        case '+':
        case '?': fail(start, "quantifier does not follow a repeatable item");
        default: {
            const char32_t c = takeChar();
            mark(start);
            return literalItem(c);
        }
        }
    }

    Item literalItem(char32_t c) {
        appendPcre2Literal(out_, c);
        // Under i a match may hold another case of the letter; non-letters of ASCII have none.
        if (flags_.i && (c >= 0x80 || isAsciiLetter(c))) return {true, Literal::unknown()};
        Item item{true, {}};
        appendUtf8(item.literal.text, c);
        return item;
    }

    Item parseGroup() {
        const size_t start = pos_;
        ++pos_;  // (
        enum class Kind { Capture, NonCapture, LookAround };
        Kind kind = Kind::Capture;
        std::string_view open = "(";
        std::string name;
        if (peek() == '?') {
            ++pos_;
            if (lookingAt(":")) {
                kind = Kind::NonCapture;
                open = "(?:";
                pos_ += 1;
            } else if (lookingAt("=") || lookingAt("!")) {
                kind = Kind::LookAround;
                open = peek() == '=' ? "(?=" : "(?!";
                pos_ += 1;
            } else if (lookingAt("<=") || lookingAt("<!")) {
                kind = Kind::LookAround;
                open = peek(1) == '=' ? "(?<=" : "(?<!";
                pos_ += 2;
            } else if (lookingAt("P<")) {
                pos_ += 2;
                name = parseGroupName(start);
            } else if (lookingAt("<")) {
                fail(start, "named groups are written (?P<name>...)");
            } else {
                return parseOptionGroup(start);
            }
        }
        if (++depth_ > kMaxNesting) fail(start, "groups and classes are nested too deeply");
        uint32_t number = 0;
        if (kind == Kind::Capture) {
            if (groupsOpened_ == kMaxGroups) fail(start, "too many capturing groups");
            number = ++groupsOpened_;
            groupClosed_.push_back(false);
            if (!name.empty()) result_.groupNames.emplace(std::move(name), number);
        }
        mark(start);
        out_ += open;
        const bool caseAtOpen = pcreCaseless_;
        Literal inner = parseAlternation();
        if (atEnd()) fail(start, "missing ')' for this group");
        ++pos_;
        mark(pos_ - 1);
        out_ += ')';
        --depth_;
        pcreCaseless_ = caseAtOpen;
        if (kind == Kind::Capture) groupClosed_[number - 1] = true;
        if (kind == Kind::LookAround) return {false, {}};
        return {true, std::move(inner)};
    }

    std::string parseGroupName(size_t groupStart) {
        const size_t close = p_.find('>', pos_);
        if (close == std::string_view::npos) fail(groupStart, "missing '>' after the group name");
        std::string name(p_.substr(pos_, close - pos_));
        if (!isGroupName(name)) fail(pos_, "invalid group name");
        if (result_.groupNames.count(name) != 0) fail(pos_, "two groups have the same name");
        pos_ = close + 1;
        return name;
    }

    // A Unicode letter or "_", then Unicode letters, ASCII digits and "_".
    static bool isGroupName(const std::string& name) {
        struct CodeFree {
            void operator()(pcre2_code* c) const { pcre2_code_free(c); }
        };
        static const std::unique_ptr<pcre2_code, CodeFree> check = [] {
            int error = 0;
            PCRE2_SIZE offset = 0;
            static constexpr char kName[] = "\\A[\\p{L}_][\\p{L}0-9_]*\\z";
            return std::unique_ptr<pcre2_code, CodeFree>(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kName),
                                                                       PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP,
                                                                       &error, &offset, nullptr));
        }();
        if (name.empty()) return false;
        pcre2_match_data* md = pcre2_match_data_create(1, nullptr);
        const int rc = pcre2_match(check.get(), reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0,
                                   PCRE2_NO_UTF_CHECK, md, nullptr);
        pcre2_match_data_free(md);
        return rc >= 0;
    }

    // (?imsx-imsx): changes the flags from here to the end of the pattern.
    Item parseOptionGroup(size_t start) {
        bool on = true;
        bool sawMinus = false;
        for (;;) {
            if (atEnd()) fail(start, "missing ')' for this option group");
            const char c = peek();
            bool* flag = c == 'i' ? &flags_.i : c == 'm' ? &flags_.m : c == 's' ? &flags_.s : c == 'x' ? &flags_.x
                                                                                                          : nullptr;
            if (flag) {
                *flag = on;
            } else if (c == '-') {
                if (sawMinus) fail(pos_, "only one '-' may stand in an option group");
                sawMinus = true;
                on = false;
            } else if (c == ')') {
                ++pos_;
                break;
            } else if (c == ':') {
                fail(start, "an option group applies to the rest of the pattern; (?flags:...) is not supported");
            } else if (pos_ == start + 2) {
                fail(start, "unsupported group syntax");
            } else {
                fail(pos_, "unknown option letter");
            }
            ++pos_;
        }
        mark(start);
        syncCase();
        return {false, {}};
    }

    Item parseEscape() {
        const size_t start = pos_;
        ++pos_;
        if (atEnd()) fail(start, "the pattern ends with a backslash");
        const char c = peek();
        mark(start);
        switch (c) {
        case 'd':
        case 'D':
            ++pos_;
            out_ += c == 'd' ? "\\d" : "\\D";
            return {true, Literal::unknown()};
        case 's':
        case 'S':
            ++pos_;
            result_.formsDiffer = true;
            if (ascii_) {
                out_ += c == 's' ? "\\s" : "\\S";
            } else {
                out_ += c == 's' ? "\\p{White_Space}" : "\\P{White_Space}";
            }
            return {true, Literal::unknown()};
        case 'w':
        case 'W':
            ++pos_;
            result_.formsDiffer = true;
            if (ascii_) {
                out_ += c == 'w' ? "\\w" : "\\W";
            } else {
                out_ += c == 'w' ? "[" : "[^";
                out_ += kWordBody;
                out_ += ']';
            }
            return {true, Literal::unknown()};
        case 'b':
        case 'B':
            ++pos_;
            result_.formsDiffer = true;
            if (ascii_) {
                out_ += c == 'b' ? "\\b" : "\\B";
            } else {
                out_ += c == 'b' ? kWordBoundary : kNotWordBoundary;
            }
            return {false, {}};
        case 'p':
        case 'P': {
            ClassNode set = parseProperty(start);
            emitStandalone(set, start);
            return {true, Literal::unknown()};
        }
        default: break;
        }
        if (c >= '1' && c <= '9') return parseBackReference(start);
        return literalItem(parseCharEscape(start));
    }

    // \1..\9: further digits are taken while the number still names a group opened so far.
    Item parseBackReference(size_t start) {
        uint32_t number = static_cast<uint32_t>(peek() - '0');
        if (number > groupsOpened_) fail(start, "reference to a group that does not exist");
        ++pos_;
        while (!atEnd() && peek() >= '0' && peek() <= '9') {
            const uint64_t next = uint64_t{number} * 10 + static_cast<uint64_t>(peek() - '0');
            if (next > groupsOpened_) break;
            number = static_cast<uint32_t>(next);
            ++pos_;
        }
        if (!groupClosed_[number - 1]) fail(start, "reference to a group that is not closed yet");
        out_ += "\\g{" + std::to_string(number) + "}";
        return {true, Literal::unknown()};
    }

    // The escapes that stand for one character; pos_ is after the backslash.
    char32_t parseCharEscape(size_t start) {
        const char c = peek();
        auto hex = [&](int digits) {
            char32_t v = 0;
            for (int k = 1; k <= digits; ++k) {
                if (!isHexDigit(peek(static_cast<size_t>(k))))
                    fail(start, "\\x, \\u and \\U take exactly 2, 4 and 8 hexadecimal digits");
                const char h = peek(static_cast<size_t>(k));
                v = v * 16 + static_cast<char32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
            }
            pos_ += static_cast<size_t>(digits) + 1;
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
            return static_cast<char32_t>(x & 0x1F);
        }
        case 'f': ++pos_; return 0x0C;
        case 'n': ++pos_; return 0x0A;
        case 'r': ++pos_; return 0x0D;
        case 't': ++pos_; return 0x09;
        case 'v': ++pos_; return 0x0B;
        case '0': ++pos_; return 0x00;
        default: return takeChar();  // any other escaped character is itself
        }
    }

    // \p{name} or \P{name}; pos_ is at the p.
    ClassNode parseProperty(size_t start) {
        const bool negated = peek() == 'P';
        ++pos_;
        if (peek() != '{' || atEnd()) fail(start, "\\p and \\P take a property name in braces");
        const size_t close = p_.find('}', pos_);
        if (close == std::string_view::npos) fail(start, "missing '}' after the property name");
        const std::string_view name = p_.substr(pos_ + 1, close - pos_ - 1);
        const auto property = findUnicodeProperty(name);
        if (!property) fail(start, "unknown Unicode property name");
        pos_ = close + 1;
        return propertySet(*property, negated);
    }

    ClassNode propertySet(const UnicodeProperty& prop, bool negated) const {
        ClassNode set;
        std::string_view name = prop.name;
        switch (prop.kind) {
        case UnicodePropertyKind::GeneralCategory:
        case UnicodePropertyKind::Script:
        case UnicodePropertyKind::Binary:
            // PCRE2 ignores case for \p; caseless matching of the cased categories takes
            // every cased letter, as in Perl.
            if (flags_.i && (name == "Lu" || name == "Ll" || name == "Lt")) name = "LC";
            if (flags_.i && (name == "Uppercase" || name == "Lowercase")) name = "Cased";
            set.body = negated ? "\\P{" : "\\p{";
            set.body += name;
            set.body += '}';
            break;
        case UnicodePropertyKind::Any:
            if (!negated) set.body = "\\x{0}-\\x{10FFFF}";
            break;
        case UnicodePropertyKind::Assigned: set.body = negated ? "\\p{Cn}" : "\\P{Cn}"; break;
        case UnicodePropertyKind::Ascii:
            set.exemptBody = negated ? pcre2RangesBody({{0x80, 0x10FFFF}}) : pcre2RangesBody({{0, 0x7F}});
            break;
        case UnicodePropertyKind::Block:
            if (negated) {
                std::vector<std::pair<char32_t, char32_t>> outside;
                if (prop.first > 0) outside.push_back({0, prop.first - 1});
                if (prop.last < 0x10FFFF) outside.push_back({prop.last + 1, 0x10FFFF});
                set.exemptBody = pcre2RangesBody(outside);
            } else {
                set.exemptBody = pcre2RangesBody({{prop.first, prop.last}});
            }
            break;
        }
        return set;
    }

    // ---- classes ----

    Item parseClass() {
        const size_t start = pos_;
        ClassNode node = parseBracket();
        mark(start);
        emitClass(node, start);
        return {true, Literal::unknown()};
    }

    ClassNode parseBracket() {
        const size_t start = pos_;
        ++pos_;  // [
        if (++depth_ > kMaxNesting) fail(start, "groups and classes are nested too deeply");
        bool negated = false;
        if (peek() == '^' && !atEnd()) {
            negated = true;
            ++pos_;
        }
        ClassNode node = parseClassTerm(start);
        for (;;) {
            ClassNode::Op op;
            if (lookingAt("||")) {
                op = ClassNode::Op::Union;
            } else if (lookingAt("--")) {
                op = ClassNode::Op::Difference;
            } else if (lookingAt("~~")) {
                op = ClassNode::Op::SymmetricDifference;
            } else {
                break;
            }
            const size_t opAt = pos_;
            pos_ += 2;
            ClassNode right = parseClassTerm(start);
            if (op == ClassNode::Op::Union) {
                if (node.op != ClassNode::Op::Union) {
                    ClassNode u;
                    u.add(std::move(node));
                    node = std::move(u);
                }
                node.add(std::move(right));
            } else {
                node = ClassNode::operation(op, std::move(node), std::move(right));
            }
            checkClassHeight(node, opAt);
        }
        // parseClassUnion stops only at ']', an operator or the end.
        if (atEnd()) fail(start, "missing ']' for this class");
        ++pos_;
        --depth_;
        if (!negated) return node;
        return ClassNode::complement(std::move(node));
    }

    bool atClassOperator() const {
        return lookingAt("&&") || lookingAt("||") || lookingAt("--") || lookingAt("~~");
    }

    ClassNode parseClassTerm(size_t classStart) {
        ClassNode node = parseClassUnion(classStart);
        while (lookingAt("&&")) {
            const size_t opAt = pos_;
            pos_ += 2;
            node = ClassNode::operation(ClassNode::Op::Intersection, std::move(node), parseClassUnion(classStart));
            checkClassHeight(node, opAt);
        }
        return node;
    }

    // Class trees are written out recursively; a long chain of operations would take the
    // stack, and PCRE2 could not take the nesting it is written as anyway.
    void checkClassHeight(const ClassNode& node, size_t at) const {
        if (node.height > kMaxClassHeight) fail(at, "too many set operations in one class");
    }

    // Items side by side, up to ']' or an operator.
    ClassNode parseClassUnion(size_t classStart) {
        ClassNode u;
        bool any = false;
        bool afterRange = false;
        for (;;) {
            if (atEnd()) fail(classStart, "missing ']' for this class");
            if (peek() == ']' || atClassOperator()) break;
            any = true;
            if (peek() == '[') {
                u.add(parseBracket());
                afterRange = false;
                continue;
            }
            if (afterRange && peek() == '-') {  // a '-' right after a range is itself
                ++pos_;
                appendPcre2Literal(u.body, '-');
                afterRange = false;
                continue;
            }
            const size_t itemStart = pos_;
            char32_t first = 0;
            if (auto set = parseClassItem(first)) {
                if (startsRange()) fail(pos_, "a class escape cannot be the end of a range");
                u.add(std::move(*set));
                afterRange = false;
                continue;
            }
            if (!startsRange()) {
                appendPcre2Literal(u.body, first);
                afterRange = false;
                continue;
            }
            ++pos_;  // -
            if (peek() == '[') fail(pos_, "a class cannot be the end of a range");
            char32_t last = 0;
            if (parseClassItem(last)) fail(itemStart, "a class escape cannot be the end of a range");
            if (last < first) fail(itemStart, "range out of order in class");
            appendPcre2Literal(u.body, first);
            if (last != first) {
                u.body += '-';
                appendPcre2Literal(u.body, last);
            }
            afterRange = true;
        }
        if (!any) fail(pos_, "empty class or class operand");
        return u;
    }

    // A '-' that begins a range: not the operator "--", not before the closing ']'.
    bool startsRange() const { return peek() == '-' && pos_ + 1 < p_.size() && peek(1) != '-' && peek(1) != ']'; }

    // One class item: a character (returned through `c`) or a set of characters.
    std::optional<ClassNode> parseClassItem(char32_t& c) {
        if (peek() != '\\') {
            c = takeChar();
            return std::nullopt;
        }
        const size_t start = pos_;
        ++pos_;
        if (atEnd()) fail(start, "the pattern ends with a backslash");
        ClassNode set;
        switch (peek()) {
        case 'd': ++pos_; set.body = "\\d"; return set;
        case 'D': ++pos_; set.body = "\\D"; return set;
        case 's':
        case 'S':
            result_.formsDiffer = true;
            if (ascii_) {
                set.body = peek() == 's' ? "\\s" : "\\S";
            } else {
                set.body = peek() == 's' ? "\\p{White_Space}" : "\\P{White_Space}";
            }
            ++pos_;
            return set;
        case 'w':
            ++pos_;
            result_.formsDiffer = true;
            set.body = ascii_ ? std::string("\\w") : std::string(kWordBody);
            return set;
        case 'W':
            ++pos_;
            result_.formsDiffer = true;
            if (ascii_) {
                set.body = "\\W";
                return set;
            }
            set.body = kWordBody;
            return ClassNode::complement(std::move(set));
        case 'p':
        case 'P': return parseProperty(start);
        case 'b': ++pos_; c = 0x08; return std::nullopt;
        case 'B': ++pos_; c = 'B'; return std::nullopt;
        default: break;
        }
        if (peek() >= '1' && peek() <= '9') fail(start, "a back-reference cannot stand in a class");
        c = parseCharEscape(start);
        return std::nullopt;
    }

    void emitClass(const ClassNode& node, size_t at) {
        const auto pattern = classPattern(node, flags_.i, kMaxTranslatedSize);
        if (!pattern) fail(at, "regular expression is too large");
        out_ += *pattern;
        checkSize(out_, at);
    }

    // A set written outside brackets (\p{..}): a bare escape where PCRE2 takes one.
    void emitStandalone(const ClassNode& set, size_t at) {
        if (set.isSet() && set.exemptBody.empty() && isBareEscape(set.body)) {
            out_ += set.body;
        } else {
            emitClass(set, at);
        }
    }

    std::string_view p_;
    size_t pos_ = 0;
    bool ascii_ = false;
    struct {
        bool i = false, m = false, s = false, x = false;
    } flags_;
    bool pcreCaseless_ = false;  // the case state PCRE2 has at the end of out_
    size_t depth_ = 0;
    uint32_t groupsOpened_ = 0;
    std::vector<bool> groupClosed_;
    std::string out_;
    PatternTranslation result_;
};

}  // namespace

size_t PatternTranslation::patternOffsetOf(size_t translatedOffset) const {
    auto it = std::upper_bound(marks.begin(), marks.end(), translatedOffset,
                               [](size_t off, const SourceMark& m) { return off < m.translatedOffset; });
    if (it == marks.begin()) return 0;
    return std::prev(it)->patternOffset;
}

std::string invalidPatternMessage(std::string_view pattern, size_t offset, std::string_view what) {
    std::string message = "Invalid regular expression \"";
    message += pattern;
    message += "\" at offset ";
    message += std::to_string(offset);
    message += ": ";
    message += what;
    return message;
}

PatternTranslation translatePattern(std::string_view pattern, SubjectForm form) {
    return Translator(pattern, form).run();
}

}  // namespace varnolt
