#pragma once
#include <string>
#include <string_view>

#include "regex/regex_translate.hpp"
#include "text/text_edits.hpp"

namespace varnolt {

// Regular expressions of rule files (the dialect of regex/regex_translate), matched with
// PCRE2. Compiled patterns are kept for the rest of the run, one cache per thread, keyed by
// the pattern text; each thread has its own JIT stacks and match data.

// Replaces every match of `pattern` in `text` by the expansion of `format` (see
// regex/regex_format.hpp). Matches are found left to right without overlap; each search
// sees the whole text from where the previous match ended, and after an empty match it
// starts one character further on. Returns false and leaves `result` alone when nothing
// matches; the format is then not looked at.
// `text` must be valid UTF-8; `textIsAscii` must say whether it is pure ASCII (isPureAscii).
// Fails with RegexError for a pattern that does not compile (whether or not it would
// match), a faulty format when there is a match, or a search that exceeds PCRE2's limits.
// With `edits`, the replacements made are added to it.
bool regexReplace(const std::string& pattern, std::string_view text, bool textIsAscii, std::string_view format,
                  std::string& result, TextEdits* edits = nullptr);
// For tests and the fuzz target: the same, finding out itself whether `text` is pure ASCII.
bool regexReplace(const std::string& pattern, std::string_view text, std::string_view format, std::string& result);

// For tests: compiles `pattern` into the cache (or finds it there); fails as regexReplace does.
void compileRegex(const std::string& pattern);

// The literal regexReplace looks for before it searches with `pattern`, which every match
// holds: a text without it is left as it is. "" when there is none (or the pre-check is
// switched off). Compiles the pattern as regexReplace does, and fails as it does for one
// that does not compile.
std::string regexRequiredLiteral(const std::string& pattern);

// Where a pattern whose matches hold no line end is searched only on the lines that hold
// its literal.
enum class LineSearch {
    Off,
    WherePcre2StartsSlowly,  // where PCRE2 has no fast scan of its own for where a match may start
    Always,                  // for tests: wherever it can be
};

// The speed-ups, which never change a result; switched off only to measure or check them.
struct RegexTuning {
    bool keepCompiled = true;      // cache compiled patterns (else compile on every call)
    bool asciiForm = true;         // pure-ASCII texts use PCRE2's own \w, \s, \b
    bool literalPrefilter = true;  // skip the search when a literal every match holds is absent
    bool rarestLiteral = true;     // ... the rarest of them by a byte-frequency table (else the longest)
    LineSearch lineSearch = LineSearch::WherePcre2StartsSlowly;  // ... and search only the lines that hold it
    bool inlineEmission = true;    // write repeated parts where they stand, unless that is too large
    bool nativeLookBehind = true;  // PCRE2's own look-behind where it takes it, not a callout

    bool operator==(const RegexTuning&) const = default;
};
void setRegexTuning(const RegexTuning& tuning);
RegexTuning regexTuning();

}  // namespace varnolt
