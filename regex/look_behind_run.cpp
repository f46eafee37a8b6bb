#include "regex/look_behind_run.hpp"

#include <charconv>

#include "text/utf8.hpp"

namespace varnolt {

CompiledLookBehind compileLookBehind(const LookBehindProgram& program, pcre2_compile_context* context,
                                     int& error) {
    CompiledLookBehind compiled;
    PCRE2_SIZE errorOffset = 0;
    const std::string& text = program.pcre2Pattern;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_NO_UTF_CHECK | PCRE2_ANCHORED, &error,
                                     &errorOffset, context);
    if (!code) return compiled;
    compiled.code.code.reset(code);
    compiled.code.jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    uint32_t captures = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
    compiled.code.pairs = captures + 1;
    compiled.reversed = program.reversed;
    compiled.negative = program.negative;
    compiled.firstGroup = program.firstGroup;
    compiled.groupCount = program.groupCount;
    compiled.captureSites = program.captureSites;
    for (uint32_t k = 0; k < program.groupCount; ++k) {
        std::string name(1, 'g');
        name += std::to_string(program.firstGroup + k);
        const int number = pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
        compiled.slots.push_back(number > 0 ? static_cast<uint32_t>(number) : 0);
    }
    return compiled;
}

void LookBehindRun::attach(pcre2_match_context* context) { pcre2_set_callout(context, &LookBehindRun::callout, this); }

std::string_view LookBehindRun::subjectOf(const CompiledLookBehind& program) {
    if (!program.reversed) return text_;
    if (!haveReversed_) {
        // The code points in reverse order: valid UTF-8 again, of the same length, so the
        // place before the code point at text offset p is offset size - p there.
        reversed_.resize(text_.size());
        size_t at = text_.size();
        for (size_t i = 0; i < text_.size();) {
            const size_t length = utf8SequenceLength(text_, i);
            at -= length;
            reversed_.replace(at, length, text_.substr(i, length));
            i += length;
        }
        haveReversed_ = true;
    }
    return reversed_;
}

int LookBehindRun::runAt(const CompiledLookBehind& program, size_t position, pcre2_match_data*& data) {
    ++depth_;
    pcre2_match_context* context = levels_.context(depth_);
    attach(context);
    data = levels_.data(depth_, program.code.pairs);
    const int rc = matchCode(program.code, subjectOf(program), text_.size() - position, data, context);
    --depth_;
    return rc;
}

int LookBehindRun::callout(pcre2_callout_block* block, void* run) {
    auto& self = *static_cast<LookBehindRun*>(run);
    size_t index = 0;
    const char* digits = reinterpret_cast<const char*>(block->callout_string);
    std::from_chars(digits, digits + block->callout_string_length, index);
    const CompiledLookBehind& program = self.programs_[index];
    pcre2_match_data* data = nullptr;
    const int rc = self.runAt(program, block->current_position, data);
    if (rc == PCRE2_ERROR_NOMATCH) return program.negative ? 0 : 1;
    if (rc < 0) return rc;
    return program.negative ? 1 : 0;  // 0 goes on, a positive value fails here
}

size_t LookBehindRun::fillCaptures(const PCRE2_SIZE* ovector, size_t setPairs, uint32_t groupCount,
                                   const std::vector<size_t>& sites, std::vector<PCRE2_SIZE>& captures) {
    captures.assign(2 * (size_t{groupCount} + 1), PCRE2_UNSET);
    std::copy(ovector, ovector + 2 * setPairs, captures.begin());
    for (size_t index : sites) {
        const CompiledLookBehind& site = programs_[index];
        // The empty group numbered as its first group marks where it held, if it did.
        const PCRE2_SIZE place = captures[2 * site.firstGroup];
        for (uint32_t g = site.firstGroup; g < site.firstGroup + site.groupCount; ++g) {
            captures[2 * g] = captures[2 * g + 1] = PCRE2_UNSET;
        }
        if (place != PCRE2_UNSET) fill(index, place, captures);
    }
    size_t pairs = captures.size() / 2;
    while (pairs > 1 && captures[2 * (pairs - 1)] == PCRE2_UNSET) --pairs;
    return pairs;
}

// Runs the program again where it held on the match's path and takes its groups, in the
// text's offsets, and those of the programs it calls in turn.
void LookBehindRun::fill(size_t index, size_t position, std::vector<PCRE2_SIZE>& captures) {
    const CompiledLookBehind& program = programs_[index];
    pcre2_match_data* data = nullptr;
    const int rc = runAt(program, position, data);
    if (rc < 0) return;  // it held there before, so it does again
    ++depth_;  // the data stays in use while the programs it calls run
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    const size_t set = static_cast<size_t>(rc);
    const size_t n = text_.size();
    auto slotPlace = [&](uint32_t slot, PCRE2_SIZE& from, PCRE2_SIZE& to) {
        if (slot == 0 || slot >= set || ov[2 * slot] == PCRE2_UNSET) return false;
        from = ov[2 * slot];
        to = ov[2 * slot + 1];
        return true;
    };
    for (uint32_t k = 0; k < program.groupCount; ++k) {
        PCRE2_SIZE from = 0, to = 0;
        if (!slotPlace(program.slots[k], from, to)) continue;
        const uint32_t g = program.firstGroup + k;
        captures[2 * g] = program.reversed ? n - to : from;
        captures[2 * g + 1] = program.reversed ? n - from : to;
    }
    std::vector<std::pair<size_t, size_t>> nested;  // (program, place in this one's subject)
    for (size_t site : program.captureSites) {
        const CompiledLookBehind& inner = programs_[site];
        PCRE2_SIZE from = 0, to = 0;
        if (slotPlace(program.slots[inner.firstGroup - program.firstGroup], from, to)) nested.push_back({site, from});
    }
    for (auto [site, place] : nested) {
        const CompiledLookBehind& inner = programs_[site];
        for (uint32_t g = inner.firstGroup; g < inner.firstGroup + inner.groupCount; ++g) {
            captures[2 * g] = captures[2 * g + 1] = PCRE2_UNSET;
        }
        // Its caller's subject is the other text, so the place maps the same way.
        fill(site, place, captures);
    }
    --depth_;
}

}  // namespace varnolt
