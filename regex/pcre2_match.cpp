/*
 * Keeps PCRE2 match resources, one set per nesting depth, and runs compiled code. Asking for a
 * depth creates every missing level up to it. Each level has a context with the heap limit and,
 * when creation succeeds, its own JIT stack. A level's match data is replaced only when more pairs
 * are asked for, so it is reused across calls. matchCode uses JIT when the code has it, and reruns
 * in the interpreter if the JIT stack runs out.
 */
#include "regex/pcre2_match.hpp"

#include <new>

namespace varnolt {
namespace {

constexpr uint32_t kHeapLimitKiB = 1024 * 1024;     // the interpreter's backtracking memory: 1 GiB
constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 256 * 1024 * 1024;  // reserved, not committed, until used

}  // namespace

std::string pcre2Message(int code) {
    PCRE2_UCHAR buffer[256];
    // If PCRE2 has no text for the code, the number itself is reported.
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
    return reinterpret_cast<const char*>(buffer);
}

MatchLevels::~MatchLevels() {
    for (auto& level : levels_) {
        // A level whose JIT stack or data was never made holds null, which these free calls
        // ignore.
        pcre2_match_data_free(level->data);
        pcre2_jit_stack_free(level->jitStack);
        pcre2_match_context_free(level->context);
    }
}

MatchLevels::Level& MatchLevels::level(size_t depth) {
    // Levels are held by unique_ptr, so a reference returned earlier stays valid when the vector
    // grows.
    while (levels_.size() <= depth) {
        auto level = std::make_unique<Level>();
        level->context = pcre2_match_context_create(nullptr);
        if (!level->context) throw std::bad_alloc();
        pcre2_set_heap_limit(level->context, kHeapLimitKiB);
        level->jitStack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
        // Without a JIT stack, the context keeps PCRE2's default stack.
        if (level->jitStack) pcre2_jit_stack_assign(level->context, nullptr, level->jitStack);
        levels_.push_back(std::move(level));
    }
    return *levels_[depth];
}

pcre2_match_context* MatchLevels::context(size_t depth) { return level(depth).context; }

pcre2_match_data* MatchLevels::data(size_t depth, uint32_t pairs) {
    Level& l = level(depth);
    // Data only grows: a request for fewer pairs reuses the larger block.
    if (pairs > l.dataPairs) {
        pcre2_match_data_free(l.data);
        l.data = pcre2_match_data_create(pairs, nullptr);
        if (!l.data) {
            // Zero pairs makes the next call allocate again instead of returning the null data.
            l.dataPairs = 0;
            throw std::bad_alloc();
        }
        l.dataPairs = pairs;
    }
    return l.data;
}

int matchCode(const CompiledCode& code, std::string_view subject, size_t start, pcre2_match_data* data,
              pcre2_match_context* context) {
    const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
    int rc = code.jit ? pcre2_jit_match(code.code.get(), s, subject.size(), start, 0, data, context)
                      : pcre2_match(code.code.get(), s, subject.size(), start, PCRE2_NO_UTF_CHECK, data, context);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
        // The retry starts from the same position and uses the same data and context, so the heap
        // limit applies to it.
        rc = pcre2_match(code.code.get(), s, subject.size(), start, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, data,
                         context);
    }
    return rc;
}

}  // namespace varnolt
