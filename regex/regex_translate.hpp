#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "regex/regex_error.hpp"

namespace varnolt {

// The text the compiled pattern will be matched against.
enum class SubjectForm {
    Unicode,  // any valid UTF-8 text: \w, \s, \b follow Unicode's definitions
    Ascii,    // pure-ASCII texts only: PCRE2's own \w, \s, \b, which agree there and are faster
};

// How parts that stand more than once in the PCRE2 text are written.
enum class Emission {
    Inline,   // where they are used: the fastest to match
    Compact,  // once, in a (?(DEFINE)...) group at the end, and called where they are used:
              // for patterns that PCRE2 finds too large written out
};

// The translator's failure for a pattern that is too large as written (by its own limit or
// PCRE2's); written compactly it may not be.
class RegexTooLarge : public RegexError {
public:
    using RegexError::RegexError;
};

// Which look-behinds are run by a callout instead of PCRE2's own look-behind (which takes
// only those whose every alternative has a fixed length).
enum class LookBehindRoute {
    NativeWhereFixed,  // those PCRE2 takes stay its own
    AllByCallout,      // every one without a back-reference in it (to check the callout route)
};

// A look-behind run by a callout "(?C\"k\")" at its place. Its body, written as its mirror
// image (sequence reversed, look-ahead and look-behind swapped, the anchors mirrored), is
// matched anchored where the callout stands, on the code-point-reversed copy of the text; a
// look-ahead inside it that becomes such a look-behind is run the same way on the text
// itself. The pattern's groups inside it are named "g" and their number.
struct LookBehindProgram {
    std::string pcre2Pattern;    // compile with PCRE2_UTF | PCRE2_UCP | PCRE2_ANCHORED; empty
                                 // for one no callout runs
    bool reversed = false;       // matched on the reversed copy of the text, else on the text
    bool negative = false;
    uint32_t firstGroup = 0;     // the pattern's groups inside: firstGroup .. firstGroup + groupCount - 1
    uint32_t groupCount = 0;
    std::vector<size_t> captureSites;  // the positive ones with groups that this one calls
    size_t patternOffset = 0;    // of the look-behind in the pattern
};

// Where a piece of the PCRE2 text came from in the rule's pattern.
struct SourceMark {
    size_t translatedOffset;
    size_t patternOffset;
};

struct PatternTranslation {
    std::string pcre2Pattern;  // pure ASCII; compile with PCRE2_UTF | PCRE2_UCP and nothing else
    uint32_t groupCount = 0;    // the pattern's groups, numbered as in the pattern
    uint32_t helperGroups = 0;  // the definitions that follow them in the PCRE2 text; never set
    std::map<std::string, uint32_t, std::less<>> groupNames;  // (?P<name>...) -> group number
    // The byte strings that every match contains, in the order they stand in the pattern
    // (none when none is known). A text without one of them cannot match, so the search can
    // be skipped.
    std::vector<std::string> requiredLiterals;
    // Whether a match may contain a line end (the byte \n). When it may not, every match lies
    // within one line, and only the lines that hold a required literal need to be searched.
    bool crossesLines = true;
    // The pattern uses \w, \W, \s, \S, \b or \B, so the two subject forms differ.
    bool formsDiffer = false;
    // The look-behinds run by callouts. A positive one with groups is followed in the PCRE2
    // text by an empty group numbered as its first group, which marks the place where it
    // held on the match's path (and by placeholders for the others, in a DEFINE group that
    // never matches): its groups are filled from its program run again at that place.
    std::vector<LookBehindProgram> lookBehinds;
    std::vector<size_t> captureSites;  // the positive ones with groups that the pattern calls
    std::set<uint32_t> referencedGroups;  // the groups back-references refer to
    std::vector<SourceMark> marks;  // ascending translatedOffset

    // The pattern offset that produced the PCRE2 text at `translatedOffset`.
    size_t patternOffsetOf(size_t translatedOffset) const;
};

// Parses a rule-file pattern and writes the equivalent PCRE2 pattern. Throws RegexError
// ("Invalid regular expression \"...\" at offset N: ...") for a pattern the dialect refuses.
// Offsets count bytes of the pattern.
PatternTranslation translatePattern(std::string_view pattern, SubjectForm form = SubjectForm::Unicode,
                                    Emission emission = Emission::Inline,
                                    LookBehindRoute route = LookBehindRoute::NativeWhereFixed);

// The message of a look-behind that would need a callout but holds a back-reference.
inline constexpr std::string_view kBackReferenceInLookBehind =
    "a look-behind that holds a back-reference must match a fixed number of characters";

// The message of a pattern that PCRE2 (or the translator) finds too large.
inline constexpr std::string_view kTooLarge = "regular expression is too large";

// The message of a pattern that does not compile.
std::string invalidPatternMessage(std::string_view pattern, size_t offset, std::string_view what);

}  // namespace varnolt
