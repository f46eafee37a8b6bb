#include "regex/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

#include "regex/regex_format.hpp"
#include "text/utf8.hpp"

namespace varnolt {
namespace {

constexpr uint32_t kParensNestLimit = 1000;
constexpr uint32_t kHeapLimitKiB = 1024 * 1024;            // the interpreter's backtracking memory: 1 GiB
constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 256 * 1024 * 1024;         // reserved, not committed, until used

RegexTuning gTuning;

struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct CompileContextFree {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};

std::string pcre2Message(int code) {
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
    return reinterpret_cast<const char*>(buffer);
}

struct CompiledForm {
    std::unique_ptr<pcre2_code, CodeFree> code;
    bool jit = false;
    uint32_t pairs = 1;  // the offset pairs a match sets at most: the whole match and every group
};

// Compiles a translated pattern; a failure names the rule's pattern and the offset in it.
// Throws RegexTooLarge when PCRE2 finds the pattern too large.
CompiledForm compileTranslation(const std::string& pattern, const PatternTranslation& translation) {
    static const std::unique_ptr<pcre2_compile_context, CompileContextFree> context = [] {
        std::unique_ptr<pcre2_compile_context, CompileContextFree> c(pcre2_compile_context_create(nullptr));
        pcre2_set_parens_nest_limit(c.get(), kParensNestLimit);
        return c;
    }();
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    const std::string& text = translation.pcre2Pattern;
    // The translation is pure ASCII, so it needs no UTF check.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_NO_UTF_CHECK, &error, &errorOffset, context.get());
    if (!code) {
        const size_t at = translation.patternOffsetOf(errorOffset);
        if (error == PCRE2_ERROR_PATTERN_TOO_LARGE) throw RegexTooLarge(invalidPatternMessage(pattern, at, kTooLarge));
        // The property tables are made for this PCRE2; another may not know every name.
        const std::string what = error == PCRE2_ERROR_LOOKBEHIND_NOT_FIXED_LENGTH
                                     ? "look-behind must match a fixed number of characters in each alternative"
                                 : error == PCRE2_ERROR_UNKNOWN_UNICODE_PROPERTY ? "unknown Unicode property name"
                                                                                  : pcre2Message(error);
        throw RegexError(invalidPatternMessage(pattern, at, what));
    }
    CompiledForm form;
    form.code.reset(code);
    form.pairs = translation.groupCount + translation.helperGroups + 1;
    // Without JIT (another machine, or a pattern JIT cannot take) the interpreter serves.
    form.jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    return form;
}

struct Compiled {
    PatternTranslation translation;
    CompiledForm form;
};

// Translates and compiles the pattern for one subject form: written out inline where PCRE2
// takes it so, compactly where that is too large (or always, when inline emission is off).
Compiled compileForm(const std::string& pattern, SubjectForm form) {
    Compiled compiled;
    if (gTuning.inlineEmission) {
        try {
            compiled.translation = translatePattern(pattern, form, Emission::Inline);
            compiled.form = compileTranslation(pattern, compiled.translation);
            return compiled;
        } catch (const RegexTooLarge&) {
            // written compactly below
        }
    }
    compiled.translation = translatePattern(pattern, form, Emission::Compact);
    compiled.form = compileTranslation(pattern, compiled.translation);
    return compiled;
}

struct CompiledPattern {
    PatternTranslation translation;
    CompiledForm unicode;
    // The form for pure-ASCII texts, made when first needed; unset when the pattern does
    // not differ between the forms or the form could not be made.
    bool asciiTried = false;
    std::optional<CompiledForm> ascii;
};

std::unique_ptr<CompiledPattern> compilePattern(const std::string& pattern) {
    auto compiled = std::make_unique<CompiledPattern>();
    Compiled unicode = compileForm(pattern, SubjectForm::Unicode);
    compiled->translation = std::move(unicode.translation);
    compiled->unicode = std::move(unicode.form);
    return compiled;
}

const CompiledForm& formFor(CompiledPattern& compiled, const std::string& pattern, bool textIsAscii) {
    if (!textIsAscii || !gTuning.asciiForm || !compiled.translation.formsDiffer) return compiled.unicode;
    if (!compiled.asciiTried) {
        compiled.asciiTried = true;
        try {
            compiled.ascii = compileForm(pattern, SubjectForm::Ascii).form;
        } catch (const RegexError&) {
            // The Unicode form compiled, so it serves ASCII texts as well.
        }
    }
    return compiled.ascii ? *compiled.ascii : compiled.unicode;
}

// What one thread needs to match: the compiled patterns, a JIT stack that grows from
// 32 KiB to 256 MiB, a match context carrying it and the heap limit, and match data.
struct ThreadState {
    std::unordered_map<std::string, std::unique_ptr<CompiledPattern>> cache;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* jitStack = nullptr;
    pcre2_match_data* data = nullptr;
    uint32_t dataPairs = 0;

    ThreadState() {
        context = pcre2_match_context_create(nullptr);
        if (!context) throw std::bad_alloc();
        pcre2_set_heap_limit(context, kHeapLimitKiB);
        jitStack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
        if (jitStack) pcre2_jit_stack_assign(context, nullptr, jitStack);
    }
    ~ThreadState() {
        pcre2_match_data_free(data);
        pcre2_jit_stack_free(jitStack);
        pcre2_match_context_free(context);
    }
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;

    pcre2_match_data* dataFor(uint32_t pairs) {
        if (pairs > dataPairs) {
            pcre2_match_data_free(data);
            data = pcre2_match_data_create(pairs, nullptr);
            if (!data) throw std::bad_alloc();
            dataPairs = pairs;
        }
        return data;
    }
};

ThreadState& threadState() {
    thread_local ThreadState state;
    return state;
}

CompiledPattern& cachedPattern(ThreadState& state, const std::string& pattern,
                               std::unique_ptr<CompiledPattern>& uncached) {
    if (!gTuning.keepCompiled) {
        uncached = compilePattern(pattern);
        return *uncached;
    }
    auto it = state.cache.find(pattern);
    if (it == state.cache.end()) it = state.cache.emplace(pattern, compilePattern(pattern)).first;
    return *it->second;
}

int matchAt(ThreadState& state, const CompiledForm& form, std::string_view text, size_t start,
            pcre2_match_data* data) {
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    // Texts are checked once when they are read; every start offset is a character start.
    int rc = form.jit ? pcre2_jit_match(form.code.get(), subject, text.size(), start, 0, data, state.context)
                      : pcre2_match(form.code.get(), subject, text.size(), start, PCRE2_NO_UTF_CHECK, data,
                                    state.context);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
        // Beyond the JIT stack, the interpreter (whose limit is the heap limit) tries again.
        rc = pcre2_match(form.code.get(), subject, text.size(), start, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, data,
                         state.context);
    }
    return rc;
}

bool contains(std::string_view text, std::string_view literal) {
    if (text.size() < literal.size()) return false;
    return memmem(text.data(), text.size(), literal.data(), literal.size()) != nullptr;
}

}  // namespace

bool regexReplace(const std::string& pattern, std::string_view text, bool textIsAscii, std::string_view format,
                  std::string& result) {
    if (text.data() == nullptr) text = std::string_view("", 0);  // PCRE2 wants a subject pointer
    ThreadState& state = threadState();
    std::unique_ptr<CompiledPattern> uncached;
    CompiledPattern& compiled = cachedPattern(state, pattern, uncached);
    const PatternTranslation& translation = compiled.translation;
    // Every match holds the required literal, so there is no match from a place on after
    // which the literal does not occur.
    const bool prefilter = gTuning.literalPrefilter && !translation.requiredLiteral.empty();
    if (prefilter && !contains(text, translation.requiredLiteral)) return false;
    const CompiledForm& form = formFor(compiled, pattern, textIsAscii);
    pcre2_match_data* data = state.dataFor(form.pairs);
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);

    std::optional<ReplacementFormat> expansion;  // parsed at the first match
    std::string out;
    size_t searchFrom = 0;
    size_t copiedTo = 0;
    for (;;) {
        if (prefilter && searchFrom > 0 && !contains(text.substr(searchFrom), translation.requiredLiteral)) break;
        const int rc = matchAt(state, form, text, searchFrom, data);
        if (rc == PCRE2_ERROR_NOMATCH) break;
        if (rc < 0) {
            throw RegexError("Matching the regular expression \"" + pattern + "\" failed: " + pcre2Message(rc));
        }
        const size_t start = ovector[0];
        const size_t end = ovector[1];
        if (!expansion) {
            expansion.emplace(format, translation.groupCount, translation.groupNames);
            out.reserve(text.size() + text.size() / 8);
        }
        out.append(text.substr(copiedTo, start - copiedTo));
        expansion->expand(out, text, ovector, static_cast<size_t>(rc), PCRE2_UNSET);
        copiedTo = end;
        if (end == start) {
            if (end == text.size()) break;
            searchFrom = end + utf8SequenceLength(text, end);
        } else {
            searchFrom = end;
        }
    }
    if (!expansion) return false;
    out.append(text.substr(copiedTo));
    result = std::move(out);
    return true;
}

bool regexReplace(const std::string& pattern, std::string_view text, std::string_view format, std::string& result) {
    return regexReplace(pattern, text, isPureAscii(text), format, result);
}

void compileRegex(const std::string& pattern) {
    std::unique_ptr<CompiledPattern> uncached;
    cachedPattern(threadState(), pattern, uncached);
}

void setRegexTuning(const RegexTuning& tuning) { gTuning = tuning; }

RegexTuning regexTuning() { return gTuning; }

}  // namespace varnolt
