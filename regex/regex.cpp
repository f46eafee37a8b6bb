#include "regex/regex.hpp"

#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

#include "regex/literal_lines.hpp"
#include "regex/look_behind_run.hpp"
#include "regex/pcre2_match.hpp"
#include "regex/rarest_literal.hpp"
#include "regex/regex_format.hpp"
#include "text/utf8.hpp"

namespace varnolt {
namespace {

constexpr uint32_t kParensNestLimit = 1000;

RegexTuning gTuning;

struct CompileContextFree {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};

// PCRE2 refused a look-behind as not of fixed length; run by a callout it may compile.
class LookBehindRefused : public RegexError {
public:
    using RegexError::RegexError;
};

pcre2_compile_context* compileContext() {
    static const std::unique_ptr<pcre2_compile_context, CompileContextFree> context = [] {
        std::unique_ptr<pcre2_compile_context, CompileContextFree> c(pcre2_compile_context_create(nullptr));
        pcre2_set_parens_nest_limit(c.get(), kParensNestLimit);
        return c;
    }();
    return context.get();
}

// The failure of PCRE2's compile error `error` at `at` in the pattern.
[[noreturn]] void failCompile(const std::string& pattern, int error, size_t at) {
    if (error == PCRE2_ERROR_PATTERN_TOO_LARGE) throw RegexTooLarge(invalidPatternMessage(pattern, at, kTooLarge));
    if (error == PCRE2_ERROR_LOOKBEHIND_NOT_FIXED_LENGTH || error == PCRE2_ERROR_LOOKBEHIND_TOO_LONG) {
        throw LookBehindRefused(invalidPatternMessage(pattern, at, kBackReferenceInLookBehind));
    }
    // The property tables are made for this PCRE2; another may not know every name.
    const std::string what =
        error == PCRE2_ERROR_UNKNOWN_UNICODE_PROPERTY ? "unknown Unicode property name" : pcre2Message(error);
    throw RegexError(invalidPatternMessage(pattern, at, what));
}

struct CompiledForm {
    CompiledCode code;
    std::vector<CompiledLookBehind> lookBehinds;
    std::vector<size_t> captureSites;
    bool fastStart = false;  // PCRE2 finds where a match may start quickly by itself
    bool offsetLimit = false;  // compiled to take an offset limit
};

// PCRE2 looks for where a match may start with a fast scan when every match begins with
// one of at most two known characters (bytes); otherwise it tries each place in turn.
bool startsFast(const pcre2_code* code) {
    uint32_t type = 0;
    pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODETYPE, &type);
    if (type == 1) return true;
    const uint8_t* bitmap = nullptr;
    pcre2_pattern_info(code, PCRE2_INFO_FIRSTBITMAP, &bitmap);
    if (!bitmap) return false;
    int bytes = 0;
    for (int k = 0; k < 32; ++k) bytes += std::popcount(bitmap[k]);
    return bytes <= 2;
}

// Whether the matches of a pattern can be searched for line by line: each lies within one
// line and holds a literal.
bool searchableByLines(const PatternTranslation& translation) {
    return !translation.crossesLines && !translation.requiredLiterals.empty();
}

// Compiles a translated pattern and its look-behind programs; a failure names the rule's
// pattern and the offset in it.
CompiledForm compileTranslation(const std::string& pattern, const PatternTranslation& translation) {
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    const std::string& text = translation.pcre2Pattern;
    // The translation is pure ASCII, so it needs no UTF check.
    uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_NO_UTF_CHECK;
    if (searchableByLines(translation)) options |= PCRE2_USE_OFFSET_LIMIT;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), options, &error,
                                     &errorOffset, compileContext());
    if (!code) failCompile(pattern, error, translation.patternOffsetOf(errorOffset));
    CompiledForm form;
    form.code.code.reset(code);
    form.code.pairs = translation.groupCount + translation.helperGroups + 1;
    // Without JIT (another machine, or a pattern JIT cannot take) the interpreter serves.
    form.code.jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    form.fastStart = startsFast(code);
    form.offsetLimit = (options & PCRE2_USE_OFFSET_LIMIT) != 0;
    for (const LookBehindProgram& program : translation.lookBehinds) {
        if (program.pcre2Pattern.empty()) {
            form.lookBehinds.emplace_back();  // run by no callout
            continue;
        }
        form.lookBehinds.push_back(compileLookBehind(program, compileContext(), error));
        if (!form.lookBehinds.back().code.code) failCompile(pattern, error, program.patternOffset);
    }
    form.captureSites = translation.captureSites;
    return form;
}

struct Compiled {
    PatternTranslation translation;
    CompiledForm form;
};

// Translates and compiles the pattern for one subject form: written out inline where PCRE2
// takes it so, compactly where that is too large (or always, when inline emission is off);
// with PCRE2's own look-behind where it takes it (unless switched off), by callouts otherwise.
Compiled compileForm(const std::string& pattern, SubjectForm form) {
    auto attempt = [&](Emission emission) {
        const LookBehindRoute first =
            gTuning.nativeLookBehind ? LookBehindRoute::NativeWhereFixed : LookBehindRoute::AllByCallout;
        Compiled compiled;
        try {
            compiled.translation = translatePattern(pattern, form, emission, first);
            compiled.form = compileTranslation(pattern, compiled.translation);
        } catch (const LookBehindRefused& refused) {
            // A look-behind PCRE2 takes by the translator's reckoning but not by its own.
            if (first == LookBehindRoute::AllByCallout) throw RegexError(refused.what());
            try {
                compiled.translation = translatePattern(pattern, form, emission, LookBehindRoute::AllByCallout);
                compiled.form = compileTranslation(pattern, compiled.translation);
            } catch (const LookBehindRefused& again) {
                throw RegexError(again.what());
            }
        }
        return compiled;
    };
    if (gTuning.inlineEmission) {
        try {
            return attempt(Emission::Inline);
        } catch (const RegexTooLarge&) {
            // written compactly below
        }
    }
    return attempt(Emission::Compact);
}

struct CompiledPattern {
    PatternTranslation translation;
    std::string rarest;   // of the required literals
    std::string longest;

    const std::string& literal() const { return gTuning.rarestLiteral ? rarest : longest; }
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
    compiled->rarest = rarestLiteral(compiled->translation.requiredLiterals);
    compiled->longest = longestLiteral(compiled->translation.requiredLiterals);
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

// What one thread needs to match: the compiled patterns, and match contexts and data.
struct ThreadState {
    std::unordered_map<std::string, std::unique_ptr<CompiledPattern>> cache;
    MatchLevels levels;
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

// Makes room for a result about as long as the text. A string that outgrows its room is
// copied into one twice as large, and for a moment the text, the old room and the new one are
// all held: the room is made large enough at once for a result up to twice the text. Only the
// part that is written takes memory, so the room costs address space, not memory, where the
// system has it to give.
void reserveResultRoom(std::string& out, size_t textSize) {
    try {
        out.reserve(2 * textSize + 64);
    } catch (const std::bad_alloc&) {
        out.reserve(textSize + textSize / 8);
    }
}

bool contains(std::string_view text, std::string_view literal) {
    if (text.size() < literal.size()) return false;
    return memmem(text.data(), text.size(), literal.data(), literal.size()) != nullptr;
}

// Lets the searches of one replace call start no later than an offset it sets, and the
// searches after the call anywhere.
class OffsetLimitScope {
public:
    explicit OffsetLimitScope(pcre2_match_context* context) : context_(context) {}
    ~OffsetLimitScope() { pcre2_set_offset_limit(context_, PCRE2_UNSET); }
    OffsetLimitScope(const OffsetLimitScope&) = delete;
    OffsetLimitScope& operator=(const OffsetLimitScope&) = delete;

    void set(size_t limit) { pcre2_set_offset_limit(context_, limit); }

private:
    pcre2_match_context* context_;
};

// Lets the matches of one replace call run the pattern's look-behind programs, and no
// match after it.
class CalloutScope {
public:
    CalloutScope(pcre2_match_context* context, LookBehindRun* run) : context_(context) {
        if (run) run->attach(context);
    }
    ~CalloutScope() { pcre2_set_callout(context_, nullptr, nullptr); }
    CalloutScope(const CalloutScope&) = delete;
    CalloutScope& operator=(const CalloutScope&) = delete;

private:
    pcre2_match_context* context_;
};

}  // namespace

bool regexReplace(const std::string& pattern, std::string_view text, bool textIsAscii, std::string_view format,
                  std::string& result, TextEdits* edits) {
    if (text.data() == nullptr) text = std::string_view("", 0);  // PCRE2 wants a subject pointer
    ThreadState& state = threadState();
    std::unique_ptr<CompiledPattern> uncached;
    CompiledPattern& compiled = cachedPattern(state, pattern, uncached);
    const PatternTranslation& translation = compiled.translation;
    const CompiledForm& form = formFor(compiled, pattern, textIsAscii);
    // Every match holds the required literal, so there is no match from a place on after
    // which the literal does not occur.
    const std::string& literal = compiled.literal();
    // A pattern whose matches lie within one line each is searched only on the lines that
    // hold the literal: the whole text is the subject, so that look-arounds, \b, ^ and $ see
    // what lies beyond the line, and the search may start no later than the line's end.
    // Where PCRE2 finds the places a match may start quickly itself, a search per line only
    // adds the cost of its start.
    const bool byLines = gTuning.literalPrefilter && searchableByLines(translation) && form.offsetLimit &&
                         (gTuning.lineSearch == LineSearch::Always ||
                          (gTuning.lineSearch == LineSearch::WherePcre2StartsSlowly && !form.fastStart));
    const bool prefilter = gTuning.literalPrefilter && !literal.empty() && !byLines;
    if (prefilter && !contains(text, literal)) return false;
    pcre2_match_context* context = state.levels.context(0);
    pcre2_match_data* data = state.levels.data(0, form.code.pairs);
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    std::optional<LookBehindRun> lookBehinds;
    if (!form.lookBehinds.empty()) lookBehinds.emplace(form.lookBehinds, state.levels, text);
    const CalloutScope callouts(context, lookBehinds ? &*lookBehinds : nullptr);
    OffsetLimitScope offsetLimit(context);
    std::optional<LiteralLines> literalLines;
    if (byLines) literalLines.emplace(text, literal);
    std::vector<PCRE2_SIZE> captures;  // the pattern's groups, where look-behind programs hold some

    std::optional<ReplacementFormat> expansion;  // parsed at the first match
    std::string out;
    size_t searchFrom = 0;
    size_t copiedTo = 0;
    for (;;) {
        size_t from = searchFrom;
        size_t lineEnd = 0;
        if (byLines) {
            // No match starts before these lines, as no line before them holds the literal;
            // one may start on a line between them that does not, which costs only time.
            const std::optional<LiteralLines::Stretch> lines = literalLines->next(searchFrom);
            if (!lines) break;
            from = lines->start;
            lineEnd = lines->end;
            offsetLimit.set(lineEnd);
        } else if (prefilter && searchFrom > 0 && !contains(text.substr(searchFrom), literal)) {
            break;
        }
        const int rc = matchCode(form.code, text, from, data, context);
        if (rc == PCRE2_ERROR_NOMATCH) {
            if (!byLines || lineEnd == text.size()) break;
            searchFrom = lineEnd + 1;  // no match starts on these lines
            continue;
        }
        if (rc < 0) {
            throw RegexError("Matching the regular expression \"" + pattern + "\" failed: " + pcre2Message(rc));
        }
        const size_t start = ovector[0];
        const size_t end = ovector[1];
        if (!expansion) {
            expansion.emplace(format, translation.groupCount, translation.groupNames);
            reserveResultRoom(out, text.size());
        }
        out.append(text.substr(copiedTo, start - copiedTo));
        const size_t expandedAt = out.size();
        if (form.captureSites.empty()) {
            expansion->expand(out, text, ovector, static_cast<size_t>(rc), PCRE2_UNSET);
        } else {
            const size_t pairs = lookBehinds->fillCaptures(ovector, static_cast<size_t>(rc), translation.groupCount,
                                                           form.captureSites, captures);
            expansion->expand(out, text, captures.data(), pairs, PCRE2_UNSET);
        }
        if (edits) edits->add(start, end, out.size() - expandedAt);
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

std::string regexRequiredLiteral(const std::string& pattern) {
    std::unique_ptr<CompiledPattern> uncached;
    const CompiledPattern& compiled = cachedPattern(threadState(), pattern, uncached);
    return gTuning.literalPrefilter ? compiled.literal() : std::string();
}

void setRegexTuning(const RegexTuning& tuning) { gTuning = tuning; }

RegexTuning regexTuning() { return gTuning; }

}  // namespace varnolt
