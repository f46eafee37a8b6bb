// libFuzzer target: the rule-file pattern translator and the replace loop on arbitrary bytes.
// The input is pattern, NUL, subject, NUL, replacement format. Besides crashes, hangs and
// sanitizer reports, it stops when
// - the translator fails with anything but RegexError, or with a message not of the shape
//   "Invalid regular expression \"<pattern>\" at offset N: ..." with N inside the pattern;
// - a translation is not pure ASCII, or PCRE2 refuses it for a reason other than the ones
//   only PCRE2 can judge (look-behind length, size), or
//   counts other groups than the translator;
// - the ASCII form is refused where the Unicode form compiles, or, on a pure-ASCII subject,
//   matches differently at any start offset;
// - the compact translation counts other groups than the inline one, or PCRE2 counts other
//   groups in it than the pattern's and its definitions;
// - a look-behind program is refused by PCRE2 for a reason other than those;
// - a replacement fails with anything but RegexError, or differs between the two forms,
//   with and without the required-literal pre-check, written inline and compactly, or with
//   PCRE2's own look-behind and with every look-behind run by a callout.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "regex/regex.hpp"
#include "regex/regex_translate.hpp"
#include "text/credentials.hpp"
#include "text/utf8.hpp"

namespace {

using varnolt::Emission;
using varnolt::LineSearch;
using varnolt::PatternTranslation;
using varnolt::RegexError;
using varnolt::SubjectForm;

void require(bool ok) {
    if (!ok) std::abort();
}

struct Compiled {
    pcre2_code* code = nullptr;
    int error = 0;
    ~Compiled() { pcre2_code_free(code); }
};

void compile(const std::string& pattern, Compiled& c, uint32_t options = 0) {
    PCRE2_SIZE offset = 0;
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    pcre2_set_parens_nest_limit(context, 1000);
    c.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                           PCRE2_UTF | PCRE2_UCP | options, &c.error, &offset, context);
    pcre2_compile_context_free(context);
}

void compile(const PatternTranslation& t, Compiled& c) { compile(t.pcre2Pattern, c); }

// Where the pattern matches from each start offset, or why it stopped.
std::string matchesFromEveryOffset(pcre2_code* code, std::string_view subject) {
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(context, 20000);
    std::string out;
    for (size_t start = 0; start <= subject.size(); ++start) {
        const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0,
                                   data, context);
        if (rc == PCRE2_ERROR_MATCHLIMIT) {  // the forms may count steps differently
            out = "limit";
            break;
        }
        out += std::to_string(rc) + ":";
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        for (int i = 0; i < rc; ++i) out += std::to_string(ov[2 * i]) + "-" + std::to_string(ov[2 * i + 1]) + ",";
        out += ';';
    }
    pcre2_match_context_free(context);
    pcre2_match_data_free(data);
    return out;
}

bool onlyPcre2CanJudge(int error) {
    return error == PCRE2_ERROR_LOOKBEHIND_NOT_FIXED_LENGTH || error == PCRE2_ERROR_PATTERN_TOO_LARGE ||
           error == PCRE2_ERROR_PATTERN_TOO_COMPLICATED || error == PCRE2_ERROR_LOOKBEHIND_TOO_LONG;
}

// The outcome of the whole replacement with the given speed-ups; compiled patterns are never
// kept, as the fuzzer makes more of them than any cache should hold.
std::string replaced(const std::string& pattern, std::string_view subject, std::string_view format,
                     varnolt::RegexTuning tuning) {
    tuning.keepCompiled = false;
    varnolt::setRegexTuning(tuning);
    try {
        std::string out;
        if (!varnolt::regexReplace(pattern, subject, format, out)) return "unchanged";
        return "=" + out;
    } catch (const RegexError& e) {
        const std::string what = e.what();
        if (what.find("match limit exceeded") != std::string::npos) return "limit";
        return "!" + what;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t first = input.find('\0');
    const std::string pattern(input.substr(0, first));
    std::string_view subject;
    std::string_view format = "<$&>";
    if (first != std::string_view::npos) {
        subject = input.substr(first + 1);
        const size_t second = subject.find('\0');
        if (second != std::string_view::npos) {
            format = subject.substr(second + 1);
            subject = subject.substr(0, second);
        }
    }
    if (subject.size() > 512) subject = subject.substr(0, 512);

    PatternTranslation unicode;
    try {
        unicode = varnolt::translatePattern(pattern, SubjectForm::Unicode);
    } catch (const RegexError& e) {
        const std::string what = e.what();
        // A pattern that looks like an address with user information is shown masked, like
        // every failure's text; its offset can then not be read back.
        if (varnolt::maskCredentials(pattern) != pattern) {
            require(what.starts_with("Invalid regular expression \""));
            return 0;
        }
        const std::string prefix = "Invalid regular expression \"" + pattern + "\" at offset ";
        require(what.compare(0, prefix.size(), prefix) == 0);
        const size_t offset = std::strtoul(what.c_str() + prefix.size(), nullptr, 10);
        require(offset <= pattern.size());
        require(what.find(": ", prefix.size()) != std::string::npos);
        return 0;
    }
    for (char c : unicode.pcre2Pattern) require(static_cast<unsigned char>(c) < 0x80);
    const PatternTranslation ascii = varnolt::translatePattern(pattern, SubjectForm::Ascii);
    require(ascii.groupCount == unicode.groupCount && ascii.groupNames == unicode.groupNames);
    require(ascii.requiredLiterals == unicode.requiredLiterals && ascii.crossesLines == unicode.crossesLines);

    Compiled u;
    compile(unicode, u);
    if (!u.code) {
        require(onlyPcre2CanJudge(u.error));
        return 0;
    }
    uint32_t captures = 0;
    pcre2_pattern_info(u.code, PCRE2_INFO_CAPTURECOUNT, &captures);
    require(captures == unicode.groupCount + unicode.helperGroups);
    for (const varnolt::LookBehindProgram& program : unicode.lookBehinds) {
        if (program.pcre2Pattern.empty()) continue;  // run by no callout
        for (char ch : program.pcre2Pattern) require(static_cast<unsigned char>(ch) < 0x80);
        Compiled p;
        compile(program.pcre2Pattern, p, PCRE2_ANCHORED);
        require(p.code != nullptr || onlyPcre2CanJudge(p.error));
    }
    const PatternTranslation compact = varnolt::translatePattern(pattern, SubjectForm::Unicode, Emission::Compact);
    require(compact.groupCount == unicode.groupCount && compact.groupNames == unicode.groupNames);
    Compiled c;
    compile(compact, c);
    if (c.code) {
        pcre2_pattern_info(c.code, PCRE2_INFO_CAPTURECOUNT, &captures);
        require(captures == compact.groupCount + compact.helperGroups);
    }
    Compiled a;
    compile(ascii, a);
    require(a.code != nullptr);

    const bool valid = varnolt::checkUtf8(subject).fault == varnolt::Utf8Fault::None;
    if (!valid || varnolt::checkUtf8(format).fault != varnolt::Utf8Fault::None) return 0;
    const bool pureAscii = varnolt::isPureAscii(subject);
    if (pureAscii && unicode.formsDiffer) {
        const std::string viaUnicode = matchesFromEveryOffset(u.code, subject);
        const std::string viaAscii = matchesFromEveryOffset(a.code, subject);
        require(viaUnicode == "limit" || viaAscii == "limit" || viaUnicode == viaAscii);
    }

    // The whole replacement: the result, or the failure, is the same with either form.
    const varnolt::RegexTuning unicodeForm{.asciiForm = false};
    const std::string withUnicode = replaced(pattern, subject, format, unicodeForm);
    const std::string unfiltered = replaced(pattern, subject, format, {.asciiForm = false, .literalPrefilter = false});
    require(withUnicode == "limit" || unfiltered == "limit" || withUnicode == unfiltered);
    const std::string byLongest = replaced(pattern, subject, format, {.asciiForm = false, .rarestLiteral = false});
    require(withUnicode == "limit" || byLongest == "limit" || withUnicode == byLongest);
    const std::string wholeText = replaced(pattern, subject, format, {.asciiForm = false, .lineSearch = LineSearch::Off});
    require(withUnicode == "limit" || wholeText == "limit" || withUnicode == wholeText);
    const std::string byLines = replaced(pattern, subject, format, {.asciiForm = false, .lineSearch = LineSearch::Always});
    require(withUnicode == "limit" || byLines == "limit" || withUnicode == byLines);
    const std::string compactly = replaced(pattern, subject, format, {.asciiForm = false, .inlineEmission = false});
    require(withUnicode == "limit" || compactly == "limit" || withUnicode == compactly);
    const std::string byCallouts = replaced(pattern, subject, format, {.asciiForm = false, .nativeLookBehind = false});
    require(withUnicode == "limit" || byCallouts == "limit" || withUnicode == byCallouts);
    if (pureAscii) {
        const std::string withAscii = replaced(pattern, subject, format, {});
        require(withUnicode == "limit" || withAscii == "limit" || withUnicode == withAscii);
    }
    // A pattern that matches nothing leaves the text, whatever the format.
    if (withUnicode == "unchanged") require(replaced(pattern, subject, "$", unicodeForm) == "unchanged");
    return 0;
}
