#pragma once
// The look-behinds that PCRE2 does not take, run by callouts while a pattern is matched
// (see LookBehindProgram in regex/regex_translate.hpp).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "regex/pcre2_match.hpp"
#include "regex/regex_translate.hpp"

namespace varnolt {

struct CompiledLookBehind {
    CompiledCode code;
    bool reversed = false;
    bool negative = false;
    uint32_t firstGroup = 0;
    uint32_t groupCount = 0;
    std::vector<uint32_t> slots;       // the PCRE2 number of each of its groups (0: not in it)
    std::vector<size_t> captureSites;  // in the list of the whole pattern
};

// Compiles one look-behind program of a pattern (anchored).
CompiledLookBehind compileLookBehind(const LookBehindProgram& program, pcre2_compile_context* context,
                                     int& error);

// One search of a pattern with look-behind programs over one text: the callout that runs
// them, and the captures of those on the match's path. The reversed copy of the text is
// made at the first need and kept for every later search in the same text.
class LookBehindRun {
public:
    LookBehindRun(const std::vector<CompiledLookBehind>& programs, MatchLevels& levels, std::string_view text)
        : programs_(programs), levels_(levels), text_(text) {}

    // Lets the matches at `depth` call the programs.
    void attach(pcre2_match_context* context);

    // The pattern's own numbering of the captures of a match, `setPairs` pairs of `ovector`,
    // with the groups inside the look-behinds of `sites` filled in. Returns the pairs set.
    size_t fillCaptures(const PCRE2_SIZE* ovector, size_t setPairs, uint32_t groupCount,
                        const std::vector<size_t>& sites, std::vector<PCRE2_SIZE>& captures);

    // A failure of a program's match (beyond a limit), which ends the search.
    static int callout(pcre2_callout_block* block, void* run);

private:
    std::string_view subjectOf(const CompiledLookBehind& program);
    // Matches a program anchored at the place that is `position` in the text of its caller.
    int runAt(const CompiledLookBehind& program, size_t position, pcre2_match_data*& data);
    void fill(size_t index, size_t position, std::vector<PCRE2_SIZE>& captures);

    const std::vector<CompiledLookBehind>& programs_;
    MatchLevels& levels_;
    std::string_view text_;
    std::string reversed_;
    bool haveReversed_ = false;
    size_t depth_ = 0;  // of the match in progress: 0 for the pattern's own
};

}  // namespace varnolt
