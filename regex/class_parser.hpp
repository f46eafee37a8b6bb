#pragma once
#include <cstddef>

#include "regex/pattern_cursor.hpp"
#include "regex/regex_class.hpp"
#include "regex/regex_translate.hpp"

namespace varnolt {

// The sets of rule-file patterns: the Perl classes, \p{..} and bracketed classes, parsed into
// the ClassNode tree of regex/regex_class.

// Unicode's word characters (UTS #18), as a class body.
inline constexpr std::string_view kWordBody = "\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}";

// Whether `letter` after a backslash names a Perl class (d D s S w W).
bool isPerlClassLetter(char letter);

// \s \S \w \W are PCRE2's own in the ASCII form and Unicode's in the other; \d \D are the same
// in both.
bool perlClassDependsOnForm(char letter);

// The set of the Perl class \<letter>, written for `form`.
ClassNode perlClass(char letter, SubjectForm form);

// What the parse of a set needs from the rest of the pattern.
struct SetContext {
    bool caseless = false;         // i: the cased categories take every cased letter
    bool ignoreWhiteSpace = false;  // x
    SubjectForm form = SubjectForm::Unicode;
    size_t* depth = nullptr;        // groups and classes open around the set
    size_t maxDepth = 0;
    bool* formsDiffer = nullptr;    // set when the set uses a class that depends on the form
};

// \p{name} or \P{name}; the cursor is at the p, `start` at the backslash.
ClassNode parseProperty(PatternCursor& in, size_t start, const SetContext& context);

// A bracketed class; the cursor is at its '['.
ClassNode parseBracketedClass(PatternCursor& in, const SetContext& context);

}  // namespace varnolt
