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
// - Sets (\d, \p{..}, bracketed classes) are parsed by regex/class_parser into the tree of
//   regex/regex_class, which writes them out; regex/required_literal gathers the literal
//   every match holds.
#include "regex/regex_translate.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "regex/class_parser.hpp"
#include "regex/pattern_cursor.hpp"
#include "regex/regex_class.hpp"
#include "regex/required_literal.hpp"
#include "text/utf8.hpp"

namespace varnolt {
namespace {

constexpr size_t kMaxNesting = 200;                       // groups and classes together
constexpr size_t kMaxTranslatedSize = 2 * 1024 * 1024;    // far beyond what PCRE2 can compile
constexpr uint32_t kMaxCount = 65535;
constexpr uint32_t kMaxGroups = 65535;
constexpr uint32_t kUnbounded = UINT32_MAX;

constexpr std::string_view kDotChar = "[^\\n\\r]";
// Line ends under m: \n, \r, U+0085, U+2028, U+2029; \r\n counts as one.
constexpr std::string_view kLineStart =
    "(?:\\A|(?<=[\\n\\r\\x{85}\\x{2028}\\x{2029}])(?!\\z)(?!(?<=\\r)\\n))";
constexpr std::string_view kLineEnd = "(?:\\z|(?=[\\n\\r\\x{85}\\x{2028}\\x{2029}])(?!(?<=\\r)\\n))";
// Their mirror images, for the reversed text: what precedes a place there follows it in the
// text, and the text's start is the reversed text's end.
constexpr std::string_view kLineStartMirrored =
    "(?:\\z|(?=[\\n\\r\\x{85}\\x{2028}\\x{2029}])(?!\\A)(?!(?=\\r)(?<=\\n)))";
constexpr std::string_view kLineEndMirrored = "(?:\\A|(?<=[\\n\\r\\x{85}\\x{2028}\\x{2029}])(?!(?=\\r)(?<=\\n)))";

// The longest look-behind alternative PCRE2 takes, in characters.
constexpr uint64_t kMaxLookBehindLength = 65535;

// Unicode's word boundary and its absence, from the word class.
std::string wordBoundary(bool negated) {
    const std::string w = "[" + std::string(kWordBody) + "]";
    const std::string a = "(?<=" + w + ")", notA = "(?<!" + w + ")";
    const std::string b = "(?=" + w + ")", notB = "(?!" + w + ")";
    return negated ? "(?:" + a + b + "|" + notA + notB + ")" : "(?:" + a + notB + "|" + notA + b + ")";
}

// Is the text one escape that PCRE2 accepts outside a class too (\d, \p{..} ...)?
bool isBareEscape(std::string_view body) {
    if (body.size() == 2 && body[0] == '\\') return true;
    return body.size() > 4 && body[0] == '\\' && (body[1] == 'p' || body[1] == 'P') && body[2] == '{' &&
           body.find('}') == body.size() - 1;
}

struct Quantifier {
    uint32_t min = 0;
    uint32_t max = 0;
};

// The number of characters every match of a piece has, when it is fixed (capped far above
// what PCRE2 takes in a look-behind, so it never overflows).
using Length = std::optional<uint64_t>;

Length lengthTimes(Length length, uint64_t times) {
    if (!length) return std::nullopt;
    return std::min<uint64_t>(*length * times, uint64_t{1} << 40);
}

Length lengthPlus(Length a, Length b) {
    if (!a || !b) return std::nullopt;
    return std::min<uint64_t>(*a + *b, uint64_t{1} << 40);
}

struct Item {
    enum class Kind {
        Repeatable,  // takes a quantifier as it is written
        Assertion,   // zero-width; a quantifier takes it as a group holding it
        OptionGroup, // takes no quantifier
    };
    Kind kind = Kind::Repeatable;
    Literal literal;
    Length length = 1;

    static Item assertion() { return {Kind::Assertion, {}, 0}; }
    static Item unknownOfOne(bool newline) { return {Kind::Repeatable, Literal::unknown(newline), 1}; }
};

// What the parse of alternatives tells.
struct Alternation {
    Literal literal;
    Length length;              // every alternative has this length
    bool eachFixed = true;      // every alternative has a fixed length PCRE2 takes in a look-behind
};

// Where a look-behind program starts and what holds there.
struct ProgramStart {
    size_t pos;
    bool i, m, s, x;
    uint32_t groupsOpened;
    bool mirror;

    auto key() const { return std::make_tuple(pos, i, m, s, x, groupsOpened, mirror); }
};

// What the translators of one pattern share: the main one and those of its look-behind programs.
struct SharedState {
    LookBehindRoute route = LookBehindRoute::NativeWhereFixed;
    std::set<uint32_t> referencedGroups;  // AllByCallout: look-behinds holding these stay PCRE2's
    std::vector<LookBehindProgram> programs;
    // Each body is translated once however often it is met: nested look-arounds are read
    // again by every program around them.
    std::map<decltype(std::declval<ProgramStart>().key()), size_t> programOf;
    std::vector<std::vector<size_t>> callsOf;  // by program: the programs its callouts run
};

class Translator : PatternCursor {
public:
    Translator(std::string_view pattern, SubjectForm form, Emission emission, SharedState& shared)
        : PatternCursor(pattern), form_(form), emission_(emission), shared_(shared) {
        if (emission_ == Emission::Compact) {
            share_ = [this](std::string part) { return callOf(std::move(part)); };
        }
    }

    // The translator of a look-behind program: always the Unicode form, its groups named.
    Translator(std::string_view pattern, Emission emission, SharedState& shared, const ProgramStart& start)
        : Translator(pattern, SubjectForm::Unicode, emission, shared) {
        program_ = true;
        mirror_ = start.mirror;
        setPos(start.pos);
        flags_ = {start.i, start.m, start.s, start.x};
        groupsOpened_ = start.groupsOpened;
        groupClosed_.assign(groupsOpened_, true);
        groupLength_.assign(groupsOpened_ + 1, std::nullopt);
        groupNewline_.assign(groupsOpened_ + 1, true);
        groupInProgram_.assign(groupsOpened_ + 1, false);
    }

    PatternTranslation run() {
        const Utf8Check check = checkUtf8(pattern());
        if (check.fault != Utf8Fault::None) fail(check.offset, "the pattern is not valid UTF-8");
        Alternation whole = parseAlternation();
        if (!atEnd()) fail(pos(), "unmatched ')'");
        writeDefinitions();
        checkSize(out_, 0);
        result_.pcre2Pattern = std::move(out_);
        result_.groupCount = groupsOpened_;
        result_.requiredLiterals = requiredLiterals(whole.literal);
        result_.crossesLines = whole.literal.newline;
        dropUncalledPrograms();
        result_.lookBehinds = std::move(shared_.programs);
        result_.captureSites = std::move(captureSites_);
        return std::move(result_);
    }

    // Programs met only in what was written again as a callout are never run.
    void dropUncalledPrograms() {
        std::vector<bool> called(shared_.programs.size(), false);
        std::vector<size_t> pending = calls_;
        while (!pending.empty()) {
            const size_t k = pending.back();
            pending.pop_back();
            if (called[k]) continue;
            called[k] = true;
            for (size_t next : shared_.callsOf[k]) pending.push_back(next);
        }
        for (size_t k = 0; k < called.size(); ++k) {
            if (!called[k]) shared_.programs[k] = LookBehindProgram{};
        }
    }

    // The body of a look-behind up to its ')', as a program; `calls` gets the programs it runs.
    LookBehindProgram runProgram(std::vector<size_t>& calls) {
        syncCase();
        parseAlternation();
        writeDefinitions();
        checkSize(out_, 0);
        LookBehindProgram program;
        program.pcre2Pattern = out_.empty() ? "(?:)" : std::move(out_);  // empty: run by no callout
        program.reversed = mirror_;
        program.captureSites = std::move(captureSites_);
        calls = std::move(calls_);
        return program;
    }

private:
    void mark(size_t patternOffset) {
        if (program_) return;  // failures of programs name their look-behind
        if (!result_.marks.empty() && result_.marks.back().translatedOffset == out_.size()) {
            result_.marks.back().patternOffset = patternOffset;
        } else {
            result_.marks.push_back({out_.size(), patternOffset});
        }
    }

    [[noreturn]] void failTooLarge(size_t at) const {
        throw RegexTooLarge(invalidPatternMessage(pattern(), at, kTooLarge));
    }

    void checkSize(const std::string& s, size_t at) const {
        if (s.size() > kMaxTranslatedSize) failTooLarge(at);
    }

    // Compact emission: the call of a definition of `part`, made on first use. A definition
    // keeps the case state it is written with, so the state of the place of use is part of it.
    std::string callOf(std::string part) {
        std::string definition = (flags_.i ? "(?i)" : "(?-i)") + part;
        auto [it, added] = definitionIndex_.try_emplace(std::move(definition), definitions_.size());
        if (added) definitions_.push_back(&it->first);
        return "(?&d" + std::to_string(it->second) + ")";
    }

    // The definitions follow every group of the pattern, so its groups keep their numbers.
    void writeDefinitions() {
        if (definitions_.empty()) return;
        out_ += "(?(DEFINE)";
        for (size_t k = 0; k < definitions_.size(); ++k) {
            out_ += "(?<d" + std::to_string(k) + ">" + *definitions_[k] + ")";
            checkSize(out_, 0);
        }
        out_ += ')';
        result_.helperGroups = static_cast<uint32_t>(definitions_.size());
    }

    // A long part where the emission is compact; the part itself otherwise.
    std::string shared(std::string part) {
        if (emission_ != Emission::Compact || part.size() < kShareFrom) return part;
        return callOf(std::move(part));
    }

    SetContext setContext() {
        return {flags_.i, flags_.x, form_, &depth_, kMaxNesting, &result_.formsDiffer};
    }

    // PCRE2 scopes (?i) to the group it stands in; the dialect does not. Writes the case
    // state again wherever PCRE2's differs from the dialect's.
    void syncCase() {
        if (mirror_) return;  // the mirror image writes the state before each item instead
        if (pcreCaseless_ == flags_.i) return;
        out_ += flags_.i ? "(?i)" : "(?-i)";
        pcreCaseless_ = flags_.i;
    }

    // Skips what the pattern lets stand between tokens: (?#...) comments and, under x,
    // white space.
    void skipIgnorable() {
        for (;;) {
            if (atEnd()) return;
            if (flags_.x && skipWhiteSpace()) continue;
            if (lookingAt("(?#")) {
                const size_t close = pattern().find(')', pos() + 3);
                if (close == std::string_view::npos) fail(pos(), "missing ')' to end the comment");
                setPos(close + 1);
                continue;
            }
            return;
        }
    }

    // A count {n}, {n,}, {n,m} or {,m} at `at`; blanks may stand beside the braces and the comma.
    bool countAt(size_t at, Quantifier* q = nullptr, size_t* end = nullptr) const {
        const std::string_view p = pattern();
        size_t i = at;
        if (i >= p.size() || p[i] != '{') return false;
        ++i;
        auto blanks = [&] {
            while (i < p.size() && (p[i] == ' ' || p[i] == '\t')) ++i;
        };
        auto number = [&](uint32_t& value) {
            const size_t start = i;
            uint64_t v = 0;
            while (i < p.size() && p[i] >= '0' && p[i] <= '9') {
                v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(p[i] - '0'), uint64_t{1} << 40);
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
        if (i < p.size() && p[i] == ',') {
            hasComma = true;
            ++i;
            blanks();
            hasHi = number(hi);
            blanks();
        }
        if (i >= p.size() || p[i] != '}') return false;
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
        return c == '*' || c == '+' || c == '?' || (c == '{' && countAt(pos()));
    }

    Alternation parseAlternation() {
        Alternation first = parseSequence();
        while (peek() == '|' && !atEnd()) {
            advance();
            out_ += '|';
            const Alternation next = parseSequence();
            first.literal = Literal::unknown(first.literal.newline || next.literal.newline);
            if (first.length != next.length) first.length = std::nullopt;
            first.eachFixed = first.eachFixed && next.eachFixed;
        }
        return first;
    }

    // One alternative. The mirror image writes its items in reverse order, each after the
    // case state it was read in.
    Alternation parseSequence() {
        struct Piece {
            std::string text;
            bool caseless;
        };
        std::vector<Piece> pieces;
        const bool caseAtStart = pcreCaseless_;
        LiteralRun run;
        Length length = 0;
        for (;;) {
            skipIgnorable();
            if (atEnd() || peek() == '|' || peek() == ')') break;
            const size_t itemStart = out_.size();
            const bool caseless = flags_.i;
            Item item = parseAtom();
            skipIgnorable();
            if (item.kind == Item::Kind::OptionGroup) {
                if (atQuantifier()) fail(pos(), "quantifier does not follow a repeatable item");
                run.add(item.literal);
            } else if (atQuantifier()) {
                // PCRE2 takes no quantifier on \A, \z or \b; on a group holding one it does.
                if (item.kind == Item::Kind::Assertion) wrapInGroup(itemStart);
                const Quantifier q = parseQuantifier();
                skipIgnorable();
                if (atQuantifier()) fail(pos(), "nested quantifier");
                run.add(repeatedLiteral(item.literal, q.min, q.max));
                item.length = q.min == q.max ? lengthTimes(item.length, q.min) : std::nullopt;
            } else {
                run.add(item.literal);
            }
            length = lengthPlus(length, item.length);
            if (mirror_) {
                if (out_.size() > itemStart) pieces.push_back({out_.substr(itemStart), caseless});
                out_.resize(itemStart);
            }
            syncCase();
        }
        if (mirror_) {
            pcreCaseless_ = caseAtStart;
            for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
                if (it->caseless != pcreCaseless_) {
                    out_ += it->caseless ? "(?i)" : "(?-i)";
                    pcreCaseless_ = it->caseless;
                }
                out_ += it->text;
            }
        }
        return {run.result(), length, length && *length <= kMaxLookBehindLength};
    }

    // Puts the PCRE2 text written since `from` into a non-capturing group.
    void wrapInGroup(size_t from) {
        out_.insert(from, "(?:");
        out_ += ')';
        for (SourceMark& m : result_.marks) {
            if (m.translatedOffset > from) m.translatedOffset += 3;
        }
    }

    Quantifier parseQuantifier() {
        const size_t start = pos();
        Quantifier q;
        mark(start);
        switch (peek()) {
        case '*':
            advance();
            q = {0, kUnbounded};
            out_ += '*';
            break;
        case '+':
            advance();
            q = {1, kUnbounded};
            out_ += '+';
            break;
        case '?':
            advance();
            q = {0, 1};
            out_ += '?';
            break;
        default: {
            size_t end = 0;
            countAt(pos(), &q, &end);
            setPos(end);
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
            advance();
            out_ += '?';
        }
        return q;
    }

    Item parseAtom() {
        const size_t start = pos();
        switch (peek()) {
        case '(': return parseGroup();
        case '[': return parseClass();
        case '\\': return parseEscape();
        case '.':
            advance();
            mark(start);
            out_ += flags_.s ? kAnyCharPattern : kDotChar;
            return Item::unknownOfOne(/*newline=*/flags_.s);
        case '^':
            advance();
            mark(start);
            if (mirror_) {
                out_ += flags_.m ? kLineStartMirrored : "\\z";
            } else {
                out_ += flags_.m ? kLineStart : "\\A";
            }
            return Item::assertion();
        case '$':
            advance();
            mark(start);
            if (mirror_) {
                out_ += flags_.m ? kLineEndMirrored : "\\A";
            } else {
                out_ += flags_.m ? kLineEnd : "\\z";
            }
            return Item::assertion();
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
        // (No other case of a character is \n.)
        if (flags_.i && (c >= 0x80 || isAsciiLetter(c))) return Item::unknownOfOne(/*newline=*/false);
        Item item;
        appendUtf8(item.literal.text, c);
        item.literal.newline = c == '\n';
        return item;
    }

    Item parseGroup() {
        const size_t start = pos();
        advance();  // (
        enum class Kind { Capture, NonCapture, LookAhead, LookBehind };
        Kind kind = Kind::Capture;
        bool negative = false;
        std::string name;
        if (peek() == '?') {
            advance();
            if (lookingAt(":")) {
                kind = Kind::NonCapture;
                advance();
            } else if (lookingAt("=") || lookingAt("!")) {
                kind = Kind::LookAhead;
                negative = peek() == '!';
                advance();
            } else if (lookingAt("<=") || lookingAt("<!")) {
                kind = Kind::LookBehind;
                negative = peek(1) == '!';
                advance(2);
            } else if (lookingAt("P<")) {
                advance(2);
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
            groupLength_.push_back(std::nullopt);
            groupNewline_.push_back(true);
            groupInProgram_.push_back(false);
            if (!name.empty() && !program_) result_.groupNames.emplace(std::move(name), number);
        }
        // The mirror image of a look-ahead is a look-behind, and the other way round.
        const bool writesLookBehind = (kind == Kind::LookBehind) != mirror_;
        const bool isLookAround = kind == Kind::LookAhead || kind == Kind::LookBehind;
        mark(start);
        const size_t openAt = out_.size();
        const ProgramStart body{pos(), flags_.i, flags_.m, flags_.s, flags_.x, groupsOpened_, !mirror_};
        const size_t sitesAtOpen = captureSites_.size();
        const size_t callsAtOpen = calls_.size();
        const size_t backReferencesAtOpen = backReferences_;
        if (kind == Kind::Capture) {
            out_ += program_ ? "(?<g" + std::to_string(number) + ">" : "(";
        } else if (kind == Kind::NonCapture) {
            out_ += "(?:";
        } else {
            out_ += writesLookBehind ? (negative ? "(?<!" : "(?<=") : (negative ? "(?!" : "(?=");
        }
        if (mirror_) pcreCaseless_ = flags_.i;  // the item is written after that state
        const bool caseAtOpen = pcreCaseless_;
        Alternation inner = parseAlternation();
        if (atEnd()) fail(start, "missing ')' for this group");
        advance();
        mark(pos() - 1);
        out_ += ')';
        --depth_;
        pcreCaseless_ = caseAtOpen;
        if (kind == Kind::Capture) {
            groupClosed_[number - 1] = true;
            groupLength_[number] = inner.length;
            groupNewline_[number] = inner.literal.newline;
        }
        if (!isLookAround) return {Item::Kind::Repeatable, std::move(inner.literal), inner.length};
        if (writesLookBehind && needsProgram(inner, body.groupsOpened, backReferencesAtOpen, start)) {
            // What was written for the body is replaced by the callout of its program.
            captureSites_.resize(sitesAtOpen);
            calls_.resize(callsAtOpen);
            out_.resize(openAt);
            while (!result_.marks.empty() && result_.marks.back().translatedOffset > openAt) result_.marks.pop_back();
            writeLookBehindCall(body, negative, start);
        }
        return Item::assertion();
    }

    // Whether a look-behind is to be run by a callout: PCRE2 does not take it, or every
    // look-behind is asked to go that way. Fails for one that holds a back-reference, whose
    // mirror image would refer to a group before the group.
    bool needsProgram(const Alternation& body, uint32_t groupsBefore, size_t backReferencesBefore, size_t at) {
        const bool holdsBackReference = backReferences_ != backReferencesBefore;
        if (holdsBackReference) {
            if (!body.eachFixed) fail(at, kBackReferenceInLookBehind);
            return false;
        }
        if (!body.eachFixed) return true;
        if (shared_.route != LookBehindRoute::AllByCallout) return false;
        for (uint32_t g = groupsBefore + 1; g <= groupsOpened_; ++g) {
            if (shared_.referencedGroups.count(g) != 0) return false;  // referred to from outside
        }
        return true;
    }

    // The callout that runs the look-behind whose body starts at `body`, and what keeps the
    // numbers and places of its groups.
    void writeLookBehindCall(const ProgramStart& body, bool negative, size_t at) {
        const uint32_t first = body.groupsOpened + 1;
        const uint32_t groups = groupsOpened_ - body.groupsOpened;
        size_t index = 0;
        if (auto known = shared_.programOf.find(body.key()); known != shared_.programOf.end()) {
            index = known->second;
        } else {
            const size_t resumeAt = pos();
            std::vector<size_t> calls;
            Translator translator(pattern(), emission_, shared_, body);
            LookBehindProgram program = translator.runProgram(calls);
            setPos(resumeAt);
            program.negative = negative;
            program.firstGroup = first;
            program.groupCount = groups;
            program.patternOffset = at;
            index = shared_.programs.size();
            shared_.programs.push_back(std::move(program));
            shared_.callsOf.push_back(std::move(calls));
            shared_.programOf.emplace(body.key(), index);
        }
        calls_.push_back(index);
        for (uint32_t g = first; g < first + groups; ++g) groupInProgram_[g] = true;
        out_ += "(?C\"" + std::to_string(index) + "\")";
        if (groups == 0) return;
        if (!negative) {
            captureSites_.push_back(index);
            out_ += program_ ? "(?<g" + std::to_string(first) + ">)" : "()";
        }
        // In the pattern's own text the other groups keep their numbers by placeholders.
        const uint32_t placeholders = negative ? groups : groups - 1;
        if (program_ || placeholders == 0) return;
        out_ += "(?(DEFINE)";
        for (uint32_t k = 0; k < placeholders; ++k) out_ += "()";
        out_ += ')';
    }

    std::string parseGroupName(size_t groupStart) {
        const size_t close = pattern().find('>', pos());
        if (close == std::string_view::npos) fail(groupStart, "missing '>' after the group name");
        std::string name(pattern().substr(pos(), close - pos()));
        if (!isGroupName(name)) fail(pos(), "invalid group name");
        if (!program_ && result_.groupNames.count(name) != 0) fail(pos(), "two groups have the same name");
        setPos(close + 1);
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
                if (sawMinus) fail(pos(), "only one '-' may stand in an option group");
                sawMinus = true;
                on = false;
            } else if (c == ')') {
                advance();
                break;
            } else if (c == ':') {
                fail(start, "an option group applies to the rest of the pattern; (?flags:...) is not supported");
            } else if (pos() == start + 2) {
                fail(start, "unsupported group syntax");
            } else {
                fail(pos(), "unknown option letter");
            }
            advance();
        }
        mark(start);
        syncCase();
        return {Item::Kind::OptionGroup, {}, 0};
    }

    Item parseEscape() {
        const size_t start = pos();
        advance();
        if (atEnd()) fail(start, "the pattern ends with a backslash");
        const char c = peek();
        mark(start);
        if (isPerlClassLetter(c)) {
            advance();
            if (perlClassDependsOnForm(c)) result_.formsDiffer = true;
            const ClassNode set = perlClass(c, form_);
            emitStandalone(set, start);
            return Item::unknownOfOne(setHoldsNewline(set));
        }
        switch (c) {
        case 'b':
        case 'B':
            advance();
            result_.formsDiffer = true;
            if (form_ == SubjectForm::Ascii) {
                out_ += c == 'b' ? "\\b" : "\\B";
            } else {
                static const std::string boundary = wordBoundary(/*negated=*/false);
                static const std::string notBoundary = wordBoundary(/*negated=*/true);
                out_ += shared(c == 'b' ? boundary : notBoundary);
            }
            return Item::assertion();
        case 'p':
        case 'P': {
            const ClassNode set = parseProperty(*this, start, setContext());
            emitStandalone(set, start);
            return Item::unknownOfOne(setHoldsNewline(set));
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
        advance();
        while (!atEnd() && peek() >= '0' && peek() <= '9') {
            const uint64_t next = uint64_t{number} * 10 + static_cast<uint64_t>(peek() - '0');
            if (next > groupsOpened_) break;
            number = static_cast<uint32_t>(next);
            advance();
        }
        if (!groupClosed_[number - 1]) fail(start, "reference to a group that is not closed yet");
        if (program_) fail(start, kBackReferenceInLookBehind);
        if (groupInProgram_[number]) {
            fail(start, "a group inside a look-behind of variable length cannot be referred back to");
        }
        ++backReferences_;
        result_.referencedGroups.insert(number);
        out_ += "\\g{" + std::to_string(number) + "}";
        // What the group matched, found again: it may hold \n where the group's match may.
        return {Item::Kind::Repeatable, Literal::unknown(groupNewline_[number]), groupLength_[number]};
    }

    Item parseClass() {
        const size_t start = pos();
        ClassNode node = parseBracketedClass(*this, setContext());
        mark(start);
        emitClass(node, start);
        return Item::unknownOfOne(setHoldsNewline(node));
    }

    // Whether the set matches \n, in the case state here. Programs report nothing of their
    // matches, so they do not ask.
    bool setHoldsNewline(const ClassNode& set) const { return program_ || classMatches(set, flags_.i, U'\n'); }

    void emitClass(const ClassNode& node, size_t at) {
        const auto pcre2 = classPattern(node, flags_.i, kMaxTranslatedSize, share_ ? &share_ : nullptr);
        if (!pcre2) failTooLarge(at);
        out_ += shared(*pcre2);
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

    SubjectForm form_;
    Emission emission_;
    SharePattern share_;  // compact emission: hands a long part of a class to callOf
    std::map<std::string, size_t, std::less<>> definitionIndex_;
    std::vector<const std::string*> definitions_;  // in the order of their numbers
    struct {
        bool i = false, m = false, s = false, x = false;
    } flags_;
    bool pcreCaseless_ = false;  // the case state PCRE2 has at the end of out_
    size_t depth_ = 0;
    uint32_t groupsOpened_ = 0;
    std::vector<bool> groupClosed_;
    std::vector<Length> groupLength_{std::nullopt};    // by group number
    std::vector<bool> groupNewline_{true};             // by group number: a match of it may hold \n
    std::vector<bool> groupInProgram_{false};          // by group number: inside a look-behind program
    size_t backReferences_ = 0;
    SharedState& shared_;
    bool program_ = false;  // this writes a look-behind program
    bool mirror_ = false;   // ... as its mirror image, for the reversed text
    std::vector<size_t> captureSites_;
    std::vector<size_t> calls_;  // the programs the callouts written here run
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

PatternTranslation translatePattern(std::string_view pattern, SubjectForm form, Emission emission,
                                    LookBehindRoute route) {
    SharedState shared;
    if (route == LookBehindRoute::AllByCallout) {
        // A group referred to from outside its look-behind keeps that look-behind PCRE2's.
        shared.referencedGroups = translatePattern(pattern, form, emission).referencedGroups;
        shared.route = route;
    }
    return Translator(pattern, form, emission, shared).run();
}

}  // namespace varnolt
