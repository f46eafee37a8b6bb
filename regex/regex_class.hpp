#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnolt {

// Bracketed classes of rule-file patterns as PCRE2 text. PCRE2 10.42 has no set operations,
// so a class is kept as a tree and written out as one PCRE2 class where it can be, and as
// single-character look-arounds where it cannot: exact, since every operand matches exactly
// one character.

// One code point, any, and none, as PCRE2 patterns.
inline constexpr std::string_view kAnyCharPattern = "[\\x{0}-\\x{10FFFF}]";
inline constexpr std::string_view kNoCharPattern = "[^\\x{0}-\\x{10FFFF}]";

// Appends a literal character: ASCII letters and digits as they are, anything else \x{H},
// so no PCRE2 metacharacter, blank or non-ASCII byte reaches PCRE2.
void appendPcre2Literal(std::string& out, char32_t c);

// A class body for code point ranges. Surrogates never occur in a valid text and PCRE2
// refuses them in a class, so they are cut out.
std::string pcre2RangesBody(const std::vector<std::pair<char32_t, char32_t>>& ranges);

struct ClassNode {
    enum class Op { Union, Intersection, Difference, SymmetricDifference, Complement };
    Op op = Op::Union;
    std::string body;        // Union: class-body items, matched by the case state
    std::string exemptBody;  // Union: generated ranges (blocks, ASCII), never matched caselessly
    std::vector<ClassNode> kids;  // Union: further members; otherwise the operands
    size_t height = 1;            // levels of the tree, this node included

    bool isSet() const { return op == Op::Union && kids.empty(); }

    // Adds a member to a union, merging what can share one PCRE2 class.
    void add(ClassNode member);
    static ClassNode operation(Op op, ClassNode a, ClassNode b);
    static ClassNode complement(ClassNode a);
};

// Turns a pattern of one character into a shorter one that stands for it (a call of a
// definition), so that a part used more than once is written once.
using SharePattern = std::function<std::string(std::string pattern)>;

// A PCRE2 pattern that matches one character of the class and takes a quantifier whole;
// nothing when it would be longer than `maxSize` (nested operations grow fast). With `share`,
// every long part of it is handed to `share` and written as what that returns.
std::optional<std::string> classPattern(const ClassNode& node, bool caseless, size_t maxSize,
                                        const SharePattern* share = nullptr);

// Whether the class matches the character `c` in the case state `caseless`; true where that
// cannot be told (the class is too large to write out).
bool classMatches(const ClassNode& node, bool caseless, char32_t c);

// Parts shorter than this are written where they are used.
inline constexpr size_t kShareFrom = 64;

}  // namespace varnolt
