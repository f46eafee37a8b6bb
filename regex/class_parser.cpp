/*
 * Parses the sets of rule-file patterns (Perl classes, \p{..} and bracketed classes with their set
 * operators) into ClassNode trees whose bodies are PCRE2 class text. parseBracketedClass runs a
 * ClassParser that descends by precedence: items side by side form a union in parseUnion, "&&"
 * joins unions in parseTerm, and parseBracket joins those terms with "||", "--" and "~~" from left
 * to right. A nested '[' recurses into parseBracket on the same cursor. Errors go through the
 * cursor's fail. The SetContext supplies the i and x flags, the subject form and a depth counter
 * shared with the groups around the set.
 */
#include "regex/class_parser.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "regex/unicode_properties.hpp"

namespace varnolt {
namespace {

// Class trees are written out recursively; a long chain of operations would take the stack,
// and PCRE2 could not take the nesting it is written as anyway.
constexpr size_t kMaxClassHeight = 1000;

// General categories, scripts and binary properties, as well as Any and Assigned, are written into
// body. Ascii, Ranges and Block become explicit code point ranges in exemptBody, and their
// negation is worked out here as the ranges outside.
ClassNode propertySet(const UnicodeProperty& prop, bool negated, bool caseless) {
    ClassNode set;
    std::string_view name = prop.name;
    switch (prop.kind) {
    case UnicodePropertyKind::GeneralCategory:
    case UnicodePropertyKind::Script:
    case UnicodePropertyKind::Binary:
        // PCRE2 ignores case for \p; caseless matching of the cased categories takes every
        // cased letter, as in Perl.
        if (caseless && (name == "Lu" || name == "Ll" || name == "Lt")) name = "LC";
        if (caseless && (name == "Uppercase" || name == "Lowercase")) name = "Cased";
        set.body = negated ? "\\P{" : "\\p{";
        set.body += name;
        set.body += '}';
        break;
    case UnicodePropertyKind::Any:
        // A negated Any leaves body empty.
        if (!negated) set.body = "\\x{0}-\\x{10FFFF}";
        break;
    // Cn is the unassigned category, so Assigned flips its sense: \P{Cn} plain and \p{Cn} negated.
    case UnicodePropertyKind::Assigned: set.body = negated ? "\\p{Cn}" : "\\P{Cn}"; break;
    case UnicodePropertyKind::Ascii:
        set.exemptBody = negated ? pcre2RangesBody({{0x80, 0x10FFFF}}) : pcre2RangesBody({{0, 0x7F}});
        break;
    case UnicodePropertyKind::Ranges: {
        // Like PCRE2's own \p, these take no other case under i.
        std::vector<std::pair<char32_t, char32_t>> ranges;
        // Negation relies on the ranges being ascending and disjoint and emits each gap before
        // them. For 0x41–0x5A and 0x61–0x7A it yields 0–0x40 and 0x5B–0x60, then 0x7B–0x10FFFF
        // after the loop. A range that starts exactly at next leaves no gap.
        char32_t next = 0;  // negated: the first code point not yet covered
        for (const CodePointRange& r : prop.ranges) {
            if (!negated) {
                ranges.push_back({r.first, r.last});
            } else if (r.first > next) {
                ranges.push_back({next, r.first - 1});
            }
            next = r.last + 1;
        }
        // When the last range ends at 0x10FFFF, next is 0x110000 and no tail is added.
        if (negated && next <= 0x10FFFF) ranges.push_back({next, 0x10FFFF});
        set.exemptBody = pcre2RangesBody(ranges);
        break;
    }
    case UnicodePropertyKind::Block:
        // The outside of a block is at most two ranges. A block that starts at 0 or ends at
        // 0x10FFFF drops that side.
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

// Holds only references, so every nested class reads the same cursor and raises the same depth
// counter.
class ClassParser {
public:
    ClassParser(PatternCursor& in, const SetContext& context) : in_(in), context_(context) {}

    ClassNode parseBracket() {
        const size_t start = in_.pos();
        in_.advance();  // [
        // The check runs before anything inside is read. The counter is lowered again only after
        // this class's ']' is consumed.
        if (++*context_.depth > context_.maxDepth) in_.fail(start, "groups and classes are nested too deeply");
        bool negated = false;
        // The '^' negates the whole class with its operators applied first: [^a--b] is the
        // complement of a minus b.
        if (in_.peek() == '^' && !in_.atEnd()) {
            negated = true;
            in_.advance();
        }
        ClassNode node = parseTerm(start);
        for (;;) {
            ClassNode::Op op;
            if (in_.lookingAt("||")) {
                op = ClassNode::Op::Union;
            } else if (in_.lookingAt("--")) {
                op = ClassNode::Op::Difference;
            } else if (in_.lookingAt("~~")) {
                op = ClassNode::Op::SymmetricDifference;
            } else {
                break;
            }
            const size_t opAt = in_.pos();
            in_.advance(2);
            ClassNode right = parseTerm(start);
            // A run of '||' keeps one Union node that takes each further operand, so [a||b||c]
            // does not nest. The other operators nest left to right: [a--b--c] is (a--b)--c.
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
            // Checked after every operation, so an overlong chain fails at the operator that
            // crosses kMaxClassHeight.
            checkHeight(node, opAt);
        }
        // parseUnion stops only at ']', an operator or the end.
        if (in_.atEnd()) in_.fail(start, "missing ']' for this class");
        in_.advance();
        --*context_.depth;
        if (!negated) return node;
        return ClassNode::complement(std::move(node));
    }

private:
    // "&&" counts as an operator here so that parseUnion stops before it and parseTerm can take
    // it.
    bool atOperator() const {
        return in_.lookingAt("&&") || in_.lookingAt("||") || in_.lookingAt("--") || in_.lookingAt("~~");
    }

    // Unions joined by "&&", which binds tighter than the other operators.
    ClassNode parseTerm(size_t classStart) {
        ClassNode node = parseUnion(classStart);
        while (in_.lookingAt("&&")) {
            const size_t opAt = in_.pos();
            in_.advance(2);
            // Left-associative, and taken before parseBracket sees any other operator: [a||b&&c]
            // is a joined with (b&&c).
            node = ClassNode::operation(ClassNode::Op::Intersection, std::move(node), parseUnion(classStart));
            checkHeight(node, opAt);
        }
        return node;
    }

    void checkHeight(const ClassNode& node, size_t at) const {
        if (node.height > kMaxClassHeight) in_.fail(at, "too many set operations in one class");
    }

    // Items side by side, up to ']' or an operator.
    ClassNode parseUnion(size_t classStart) {
        ClassNode u;
        // Set once any item is read. An empty operand, as in [] or the right side of [a||], fails
        // below.
        bool any = false;
        bool afterRange = false;
        for (;;) {
            skipBlanks();
            if (in_.atEnd()) in_.fail(classStart, "missing ']' for this class");
            if (in_.peek() == ']' || atOperator()) break;
            any = true;
            if (in_.peek() == '[') {
                u.add(parseBracket());
                afterRange = false;
                continue;
            }
            // In [a-c-e] the range a-c sets afterRange, so the next '-' is a literal and 'e' is a
            // single character.
            if (afterRange && in_.peek() == '-') {  // a '-' right after a range is itself
                in_.advance();
                appendPcre2Literal(u.body, '-');
                afterRange = false;
                continue;
            }
            // Kept so that errors about a range point at its first item.
            const size_t itemStart = in_.pos();
            char32_t first = 0;
            auto set = parseItem(first);
            skipBlanks();
            if (set) {
                // A set such as \d followed by a range '-' is refused rather than read as a
                // literal '-'.
                if (startsRange()) in_.fail(in_.pos(), "a class escape cannot be the end of a range");
                u.add(std::move(*set));
                afterRange = false;
                continue;
            }
            // [a-] reads as the characters 'a' and '-', since a '-' before ']' starts no range.
            if (!startsRange()) {
                appendPcre2Literal(u.body, first);
                afterRange = false;
                continue;
            }
            in_.advance();  // -
            skipBlanks();
            if (in_.peek() == '[') in_.fail(in_.pos(), "a class cannot be the end of a range");
            char32_t last = 0;
            if (parseItem(last)) in_.fail(itemStart, "a class escape cannot be the end of a range");
            // Ranges compare code points: [z-a] fails at the 'z'.
            if (last < first) in_.fail(itemStart, "range out of order in class");
            appendPcre2Literal(u.body, first);
            // A one-character range such as [a-a] is written as that character alone.
            if (last != first) {
                u.body += '-';
                appendPcre2Literal(u.body, last);
            }
            afterRange = true;
        }
        if (!any) in_.fail(in_.pos(), "empty class or class operand");
        return u;
    }

    // A '-' that begins a range: not the operator "--", not before the closing ']' (nor, under
    // x, before white space and the closing ']').
    bool startsRange() const {
        if (in_.peek() != '-') return false;
        // The lookahead runs on a copy, so the real cursor stays at the '-'.
        PatternCursor after = in_;
        after.advance();
        if (context_.ignoreWhiteSpace) after.skipWhiteSpace();
        // The operator needs its second '-' directly after the first. Under x, in [+ - -] the
        // blank makes the first '-' start a range from '+' to '-'.
        return !after.atEnd() && after.peek() != ']' && !(after.pos() == in_.pos() + 1 && after.peek() == '-');
    }

    // Under x, white space between the items and operators of a class is not part of it.
    void skipBlanks() {
        if (context_.ignoreWhiteSpace) in_.skipWhiteSpace();
    }

    // One class item: a character (returned through `c`) or a set of characters.
    std::optional<ClassNode> parseItem(char32_t& c) {
        if (in_.peek() != '\\') {
            c = in_.takeChar();
            return std::nullopt;
        }
        const size_t start = in_.pos();
        in_.advance();
        if (in_.atEnd()) in_.fail(start, "the pattern ends with a backslash");
        const char letter = in_.peek();
        if (isPerlClassLetter(letter)) {
            in_.advance();
            // Marks that this set's text differs between subject forms. \d and \D never mark it.
            if (perlClassDependsOnForm(letter)) *context_.formsDiffer = true;
            return perlClass(letter, context_.form);
        }
        switch (letter) {
        case 'p':
        case 'P': return parseProperty(in_, start, context_);
        // Inside a class \b is backspace (0x08), and \B is taken as the letter B.
        case 'b': in_.advance(); c = 0x08; return std::nullopt;
        case 'B': in_.advance(); c = 'B'; return std::nullopt;
        default: break;
        }
        // Digits 1 to 9 are refused as back-references. \0 and every other escape go to
        // parseCharEscape.
        if (letter >= '1' && letter <= '9') in_.fail(start, "a back-reference cannot stand in a class");
        c = in_.parseCharEscape(start);
        return std::nullopt;
    }

    // The cursor and context belong to the caller and must outlive the parser.
    PatternCursor& in_;
    const SetContext& context_;
};

}  // namespace

bool isPerlClassLetter(char letter) {
    return letter == 'd' || letter == 'D' || letter == 's' || letter == 'S' || letter == 'w' || letter == 'W';
}

bool perlClassDependsOnForm(char letter) { return letter != 'd' && letter != 'D'; }

// \W has no single escape in the Unicode form. It is built as the complement of the several
// properties in kWordBody.
ClassNode perlClass(char letter, SubjectForm form) {
    ClassNode set;
    if (form == SubjectForm::Ascii || letter == 'd' || letter == 'D') {
        set.body = std::string("\\") + letter;
        return set;
    }
    switch (letter) {
    case 's': set.body = "\\p{White_Space}"; return set;
    case 'S': set.body = "\\P{White_Space}"; return set;
    case 'w': set.body = kWordBody; return set;
    default:  // W
        set.body = kWordBody;
        return ClassNode::complement(std::move(set));
    }
}

// The name is the text between '{' and the first '}' after it. For \P{Lu} the name is Lu and
// negated is true. An unknown name fails at the backslash, and on success the cursor moves past
// the '}'.
ClassNode parseProperty(PatternCursor& in, size_t start, const SetContext& context) {
    const bool negated = in.peek() == 'P';
    in.advance();
    if (in.peek() != '{' || in.atEnd()) in.fail(start, "\\p and \\P take a property name in braces");
    const size_t close = in.pattern().find('}', in.pos());
    if (close == std::string_view::npos) in.fail(start, "missing '}' after the property name");
    const std::string_view name = in.pattern().substr(in.pos() + 1, close - in.pos() - 1);
    const auto property = findUnicodeProperty(name);
    if (!property) in.fail(start, "unknown Unicode property name");
    in.setPos(close + 1);
    // Under i, a cased category or Uppercase/Lowercase widens as propertySet describes.
    return propertySet(*property, negated, context.caseless);
}

// A fresh parser for each top-level class. Nested classes recurse within it.
ClassNode parseBracketedClass(PatternCursor& in, const SetContext& context) {
    return ClassParser(in, context).parseBracket();
}

}  // namespace varnolt
