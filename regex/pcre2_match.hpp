#pragma once
// Compiled PCRE2 code and what one thread needs to run it, nested runs included.
#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varnolt {

struct Pcre2CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};

struct CompiledCode {
    std::unique_ptr<pcre2_code, Pcre2CodeFree> code;
    bool jit = false;
    uint32_t pairs = 1;  // the offset pairs a match sets at most: the whole match and every group
};

// PCRE2's text for an error code.
std::string pcre2Message(int code);

// Match contexts and match data, one of each per nesting depth: a match run from a callout
// of another needs its own, as the outer one's JIT stack and data are in use. Each context
// has a JIT stack that grows from 32 KiB to 256 MiB and the interpreter's heap limit.
class MatchLevels {
public:
    MatchLevels() = default;
    ~MatchLevels();
    MatchLevels(const MatchLevels&) = delete;
    MatchLevels& operator=(const MatchLevels&) = delete;

    pcre2_match_context* context(size_t depth);
    pcre2_match_data* data(size_t depth, uint32_t pairs);

private:
    struct Level {
        pcre2_match_context* context = nullptr;
        pcre2_jit_stack* jitStack = nullptr;
        pcre2_match_data* data = nullptr;
        uint32_t dataPairs = 0;
    };
    Level& level(size_t depth);
    std::vector<std::unique_ptr<Level>> levels_;
};

// Runs compiled code from `start`, a character start of the subject, which is valid UTF-8
// (texts are checked once when they are read); beyond the JIT stack the interpreter tries again.
int matchCode(const CompiledCode& code, std::string_view subject, size_t start, pcre2_match_data* data,
              pcre2_match_context* context);

}  // namespace varnolt
