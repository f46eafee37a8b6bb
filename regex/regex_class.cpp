/*
 * Builds a tree of class operations (add, operation, complement) and writes it out as PCRE2 text.
 * classPattern runs an Emitter, which walks the tree recursively and turns each node into either a
 * class body still to be bracketed or a pattern of exactly one character. Unions merge their
 * bodies into one bracket, while intersections, differences, complements of non-bodies and
 * symmetric differences become look-arounds before one any-character match. Past the size limit a
 * TooLarge exception unwinds the whole walk. classMatches compiles the written pattern on its own
 * and matches a single encoded character against it, keeping the answers per thread.
 */
#include "regex/regex_class.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

#include "text/utf8.hpp"

namespace varnolt {
namespace {

// Digits are collected least significant first and then written in reverse, so 0x2A gives
// "\x{2A}". The do-while writes "\x{0}" for zero, and eight slots hold the widest char32_t.
void appendHex(std::string& out, char32_t c) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char buf[8];
    int n = 0;
    do {
        buf[n++] = kDigits[c & 0xF];
        c >>= 4;
    } while (c != 0);
    out += "\\x{";
    while (n > 0) out += buf[--n];
    out += '}';
}

// Thrown from any depth of emit so that an oversized class abandons the whole emission; only
// classPattern catches it.
struct TooLarge {};

// A class written out: either a class body still to be put in brackets, or a pattern of
// exactly one character.
struct Emitted {
    bool isBody = true;
    std::string text;
    bool single = true;  // the pattern is one class or group, so a quantifier takes all of it
};

// An empty body has no bracketed form, so the never-matching pattern stands for it.
std::string asPattern(const Emitted& e) {
    if (!e.isBody) return e.text;
    if (e.text.empty()) return std::string(kNoCharPattern);
    return "[" + e.text + "]";
}

class Emitter {
public:
    Emitter(bool caseless, size_t maxSize, const SharePattern* share)
        : caseless_(caseless), maxSize_(maxSize), share_(share) {}

    // Every operand yields exactly one character, so a look-around on one operand followed by the
    // other operand's single character tests both at the same place.
    Emitted emit(const ClassNode& n) const {
        Emitted e;
        switch (n.op) {
        case ClassNode::Op::Union: e = emitUnion(n); break;
        case ClassNode::Op::Complement: {
            const Emitted k = emit(n.kids[0]);
            e.isBody = false;
            if (k.isBody) {
                // The complement of an empty body is any character.
                e.text = k.text.empty() ? std::string(kAnyCharPattern) : "[^" + k.text + "]";
            } else {
                e.text = "(?!" + shared(k.text) + ")" + std::string(kAnyCharPattern);
                e.single = false;
            }
            break;
        }
        case ClassNode::Op::Intersection:
        case ClassNode::Op::Difference:
        case ClassNode::Op::SymmetricDifference: {
            const std::string a = shared(asPattern(emit(n.kids[0])));
            const std::string b = shared(asPattern(emit(n.kids[1])));
            e.isBody = false;
            if (n.op == ClassNode::Op::Intersection) {
                // For example, a="[a-c]" and b="[b-d]" give "(?=[a-c])[b-d]", which matches only b
                // and c.
                e.text = "(?=" + a + ")" + b;
                e.single = false;
            } else if (n.op == ClassNode::Op::Difference) {
                e.text = "(?!" + b + ")" + a;
                e.single = false;
            } else {
                // One test of the larger operand decides which test of the other follows, so
                // nested differences grow and take time linearly, not twofold at each level.
                const bool aLarger = a.size() >= b.size();
                const std::string& big = aLarger ? a : b;
                const std::string& small = aLarger ? b : a;
                // With the same a and b: 'a' matches big and not small, so it is kept; 'b' matches
                // both and fails; 'd' fails big and matches small, so it is kept.
                e.text = "(?(?=" + big + ")(?!" + small + ")|(?=" + small + "))" + std::string(kAnyCharPattern);
                e.single = false;
            }
            break;
        }
        }
        // Each node checks its own text, so a deep tree stops at the first level that grows past
        // the limit.
        if (e.text.size() > maxSize_) throw TooLarge{};
        return e;
    }

private:
    // Bodies of union members are concatenated into one bracket. Members that are already patterns
    // become alternatives, with the merged bracket first. A single alternative is returned
    // unchanged together with its own single flag.
    Emitted emitUnion(const ClassNode& n) const {
        Emitted e;
        std::vector<Emitted> alternatives;
        e.text = n.body;
        if (!n.exemptBody.empty()) {
            if (caseless_) {
                // PCRE2 would add the other cases of the range's letters.
                alternatives.push_back({false, "(?-i:[" + n.exemptBody + "])", true});
            } else {
                e.text += n.exemptBody;
            }
        }
        for (const ClassNode& kid : n.kids) {
            Emitted k = emit(kid);
            if (k.isBody) {
                e.text += k.text;
            } else {
                alternatives.push_back(std::move(k));
            }
        }
        // Only bodies were found, so the caller still does the bracketing.
        if (alternatives.empty()) return e;
        if (!e.text.empty()) alternatives.insert(alternatives.begin(), {false, "[" + e.text + "]", true});
        if (alternatives.size() == 1) return std::move(alternatives.front());
        e.isBody = false;
        e.text = "(?:";
        for (size_t k = 0; k < alternatives.size(); ++k) {
            if (k) e.text += '|';
            e.text += shared(alternatives[k].text);
        }
        e.text += ')';
        return e;
    }

    // A long operand written once, where sharing is asked for.
    std::string shared(std::string pattern) const {
        // Parts shorter than kShareFrom, and all parts when no share function is given, stay
        // inline.
        if (!share_ || pattern.size() < kShareFrom) return pattern;
        return (*share_)(std::move(pattern));
    }

    bool caseless_;
    size_t maxSize_;
    const SharePattern* share_;
};

}  // namespace

void appendPcre2Literal(std::string& out, char32_t c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        out += static_cast<char>(c);
    } else {
        appendHex(out, c);
    }
}

// Each range is cut into the part below 0xD800 and the part from 0xE000. For example
// {0xD000,0xE100} gives \x{D000}-\x{D7FF}\x{E000}-\x{E100}. A range lying wholly in the surrogates
// leaves both parts empty (a > b) and writes nothing.
std::string pcre2RangesBody(const std::vector<std::pair<char32_t, char32_t>>& ranges) {
    std::string body;
    for (auto [lo, hi] : ranges) {
        const std::pair<char32_t, char32_t> parts[2] = {{lo, std::min<char32_t>(hi, 0xD7FF)},
                                                         {std::max<char32_t>(lo, 0xE000), hi}};
        for (auto [a, b] : parts) {
            if (a > b) continue;
            appendHex(body, a);
            // A one-point range is written without '-'.
            if (b != a) {
                body += '-';
                appendHex(body, b);
            }
        }
    }
    return body;
}

// A non-union member becomes a kid one level down. A union member is flattened instead: its bodies
// are appended and its kids moved up, so the height gains no level.
void ClassNode::add(ClassNode member) {
    if (member.op != Op::Union) {
        height = std::max(height, member.height + 1);
        kids.push_back(std::move(member));
        return;
    }
    height = std::max(height, member.height);
    body += member.body;
    exemptBody += member.exemptBody;
    for (ClassNode& k : member.kids) kids.push_back(std::move(k));
}

ClassNode ClassNode::operation(Op op, ClassNode a, ClassNode b) {
    ClassNode n;
    n.op = op;
    n.height = std::max(a.height, b.height) + 1;
    n.kids.push_back(std::move(a));
    n.kids.push_back(std::move(b));
    return n;
}

ClassNode ClassNode::complement(ClassNode a) {
    ClassNode n;
    n.op = Op::Complement;
    n.height = a.height + 1;
    n.kids.push_back(std::move(a));
    return n;
}

std::optional<std::string> classPattern(const ClassNode& node, bool caseless, size_t maxSize,
                                        const SharePattern* share) {
    try {
        const Emitted e = Emitter(caseless, maxSize, share).emit(node);
        // Anything else is look-arounds plus a character, so it is grouped to make a following
        // quantifier take all of it.
        if (e.isBody || e.single) return asPattern(e);
        return "(?:" + e.text + ")";
    } catch (const TooLarge&) {
        return std::nullopt;
    }
}

// PCRE2 itself tells: the class is written out alone and matched against the character.
// Answers are kept per thread, as the same classes come back in every pattern of a run.
bool classMatches(const ClassNode& node, bool caseless, char32_t c) {
    constexpr size_t kMaxSize = 2 * 1024 * 1024;
    const std::optional<std::string> pattern = classPattern(node, caseless, kMaxSize);
    // Too large to write out counts as a match.
    if (!pattern) return true;
    constexpr size_t kMaxKept = 4096;  // longer classes are rare; they are not kept
    thread_local std::map<std::tuple<std::string, bool, char32_t>, bool> known;
    const bool keep = pattern->size() <= kMaxKept;
    // An unkept class gets an empty key, but that key is never looked up or stored.
    const auto key = std::make_tuple(keep ? *pattern : std::string(), caseless, c);
    if (keep) {
        if (auto it = known.find(key); it != known.end()) return it->second;
    }
    struct CodeFree {
        void operator()(pcre2_code* code) const { pcre2_code_free(code); }
    };
    struct DataFree {
        void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
    };
    int error = 0;
    PCRE2_SIZE offset = 0;
    // The subject holds just the one character, so an anchored match can only be that character.
    const uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_ANCHORED | PCRE2_NO_UTF_CHECK | (caseless ? PCRE2_CASELESS : 0);
    const std::unique_ptr<pcre2_code, CodeFree> code(pcre2_compile(
        reinterpret_cast<PCRE2_SPTR>(pattern->data()), pattern->size(), options, &error, &offset, nullptr));
    bool matches = true;  // a class PCRE2 refuses here is refused again, with its message, in the pattern
    if (code) {
        const std::unique_ptr<pcre2_match_data, DataFree> data(pcre2_match_data_create(1, nullptr));
        std::string subject;
        appendUtf8(subject, c);
        // Any negative result, an error as well as no match, counts as no match.
        matches = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                              data.get(), nullptr) >= 0;
    }
    if (keep) known.emplace(key, matches);
    return matches;
}

}  // namespace varnolt
