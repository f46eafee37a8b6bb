// The rule-file regular expressions end to end: pattern, text and replacement format in,
// rewritten text or failure out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "regex/regex.hpp"

namespace varnolt {
namespace {

using namespace std::string_literals;

// The rewritten text; "fails: " and the message for a failure with a message of the format
// or the search; "compile failure" for a pattern that does not compile.
std::string rewrite(const std::string& pattern, const std::string& subject, const std::string& format) {
    try {
        std::string result;
        if (!regexReplace(pattern, subject, format, result)) return subject;
        return result;
    } catch (const RegexError& e) {
        const std::string what = e.what();
        if (what.starts_with("Invalid regular expression \"" + pattern + "\" at offset ")) return "compile failure";
        return "fails: " + what;
    }
}

struct Case {
    std::string pattern;
    std::string subject;
    std::string replacement;
    std::string expected;  // as rewrite gives it, or "compile failure: " and the reason
};

// The outcome of a case as rewrite gives it; for a case that names the reason of its compile
// failure, "compile failure: " and the reason.
std::string outcome(const Case& c) {
    const std::string got = rewrite(c.pattern, c.subject, c.replacement);
    if (got != "compile failure" || !c.expected.starts_with("compile failure: ")) return got;
    try {
        compileRegex(c.pattern);
    } catch (const RegexError& e) {
        const std::string what = e.what();
        return "compile failure: " + what.substr(what.find(": ", what.find("\" at offset ")) + 2);
    }
    return got;
}

// Strings are written as C++ literals; ""s keeps embedded NUL characters.
const std::vector<Case> kCases = {
    // Matching order, empty matches, anchors.
    {"a*", "bcd", "-", "-b-c-d-"},
    {"x$", "x\nx", "-", "x\n-"},
    {"(?m)x$", "x\nx\r\nx", "-", "-\n-\r\n-"},
    {"x*", "xax", "-", "--a--"},
    {"a??", "aa", "-", "-a-a-"},
    {"(?<=a)a", "aaa", "-", "a--"},
    {"\\bx", "xx x", "-", "-x -"},
    {"", "h\u00E9", "-", "-h-\u00E9-"},
    {"^a", "aaa", "-", "-aa"},
    {"a|ab", "ab", "-", "-b"},
    {"a|", "ba", "-", "-b--"},
    {"<.+?>", "<a><b>", "-", "--"},
    {".", "a\r\nb", "-", "-\r\n-"},
    {"(?s).", "a\r\n", "-", "---"},
    {"(?m)^", "a\r\nb\n", "-", "-a\r\n-b\n"},
    {"(?m)^", "a\u2028b\u0085c\rd", "-", "-a\u2028-b\u0085-c\r-d"},
    {"(?m)$", "a\r\nb", "-", "a-\r\nb-"},
    {"(?m)a$", "a\n", "-", "-\n"},
    {"a$", "a\n", "-", "a\n"},
    // Replacement format.
    {"(b)", "abc", "[$1]", "a[b]c"},
    {"(b)", "abc", "[$2]", "fails: invalid submatch number 2"},
    {"(b)", "xyz", "[$2]", "xyz"},
    {"(?P<n1>b)", "abc", "${n1}", "fails: no matching '}' in replacement format"},
    {"(?P<my_n>b)", "abc", "${my_n}", "fails: no matching '}' in replacement format"},
    {"b", "abc", "x$", "fails: invalid format string in regex replace"},
    {"b", "xyz", "x$", "xyz"},
    {"b", "abc", "$x", "axc"},
    {"b", "abc", "[$$|$&|$`|$'|$0]", "a[$|b|a|c|b]c"},
    {"(b)", "abc", "[$12]", "fails: invalid submatch number 12"},
    {"(b)", "abc", "$01", "abc"},
    {"(b)", "abc", "$4294967296", "fails: Overflow in integral conversion"},
    {"(b)", "abc", "$4294967295", "fails: invalid submatch number 4294967295"},
    {"(?P<n>b)", "abc", "${}", "fails: invalid name in ${...} replacement format"},
    {"(?P<n>b)", "abc", "${n", "fails: no matching '}' in replacement format"},
    {"(?P<n>b)", "abc", "${m}", "fails: no submatch named m"},
    {"(?P<n>b)", "abc", "<${n}>", "a<b>c"},
    {"(?P<n>b)", "abc", "${N}", "fails: no submatch named N"},
    {"(?P<n>a)(b)", "ab", "$2$1", "ba"},
    {"(a)|b", "ab", "[$1]", "[a][]"},
    {"b", "abc", "$\u00E9", "a\u00E9c"},
    {"(?:a)(b)", "ab", "[$1]", "[b]"},
    // Option groups hold to the end of the pattern, across groups.
    {"(?i:b)", "abc", "-", "compile failure"},
    {"(a(?i)b)c", "aBC", "-", "-"},
    {"(a(?i)b)c", "ABC", "-", "ABC"},
    {"(?:a(?i))*b", "aB", "-", "-"},
    {"a(?i)|b|c", "C", "-", "-"},
    {"(?i)a(?-i)b", "Ab AB", "-", "- AB"},
    {"(?i)(a)\\1", "aA", "-", "-"},
    {"(?i)k", "\u212A", "-", "-"},
    {"(?i)\u00DF", "ss", "-", "ss"},
    {"(?)(?-)(?i-)a", "a", "-", "-"},
    {"(?x) a b #", "ab#", "-", "-"},
    {"(?x)a\\ b", "a b", "-", "-"},
    {"(?x)a b(?-x) c", "ab c", "-", "-"},
    {"(?x)a{2, 3}", "aaa", "-", "-"},
    {"a{2, 3}", "aaa", "-", "-"},
    {"a(?#note)*b", "aaab", "-", "-"},
    // Under x white space is ignored inside classes too, except escaped; operators and "[^"
    // are written without it.
    {"(?x)[a b]", "x y", "-", "x y"},
    {"[a b]", "x y", "-", "x-y"},
    {"(?x)[a b]+", "ab ba", "<$&>", "<ab> <ba>"},
    {"(?x)[\\ ]", "a b", "<$&>", "a< >b"},
    {"(?x)[ a - c ]+", "b-d", "<$&>", "<b>-d"},
    {"(?x)[a- ]", "b-a", "<$&>", "b<-><a>"},
    {"(?x)[^ a]", "a b", "<$&>", "a< ><b>"},
    {"(?x)[\\w -- \\d]", "a1", "<$&>", "<a>1"},
    {"(?x)[a & & b]", "&c", "<$&>", "<&>c"},
    {"(?x)[\\p{ L u }\t\u3000x]", "Ax\u3000", "<$&>", "<A><x>\u3000"},
    {"(?x)[ ]", "a", "-", "compile failure"},
    {"(?x)[a]b(?-x)[ ]", "ab ", "-", "-"},
    {"a*(?#note)?", "aa", "-", "-a-a-"},
    // Counts.
    {"a{,2}", "aaa", "-", "---"},
    {"a{2}", "aaaaa", "-", "--a"},
    {"a{2,}", "aaaaa", "-", "-"},
    {"a{2,3}?", "aaaa", "-", "--"},
    {"a{", "a{", "-", "-"},
    {"x{a}", "x{a}", "-", "-"},
    {"{3}", "{3}", "-", "-"},
    {"a{,}", "a{,}", "-", "-"},
    {"]}", "]}", "-", "-"},
    // Back-references.
    {"(a)\\10", "aa0", "-", "-"},
    {"(a\\1)", "aa", "-", "compile failure"},
    {"(a)(b)\\2\\1", "abba", "-", "-"},
    // Look-around.
    {"(?<=a|bc)d", "bcd ad", "-", "bc- a-"},
    {"a(?=b)", "abac", "-", "-bac"},
    {"a(?!b)", "abac", "-", "ab-c"},
    {"(?<!a)b", "abcb", "-", "abc-"},
    // Look-behind of any length: PCRE2's own where it takes it, else run by a callout on the
    // reversed text; the results are the same either way.
    {"(?<=a+)b", "aab", "-", "aa-"},
    {"(?<=foo\\s+)bar", "foo  bar xbar foobar", "-", "foo  - xbar foobar"},
    {"(?<=a?)b", "ab b", "-", "a- -"},
    {"(?<=(a|bc))d", "ad bcd cd", "[$1]", "a[a] bc[bc] cd"},
    {"(?<!\\w+\\.)run", "x.run run .run", "-", "x.run - .-"},
    {"(?<=(ab*c))x", "abbbbcxac", "$&-$1", "abbbbcx-abbbbcac"},
    {"(?<=x|ab+)c", "xc abbc ac", "-", "x- abb- ac"},
    {"(?<=a+)a", "aaa", "-", "a--"},
    {"(?<=ab+)c|b", "abbc", "-", "a---"},
    {"(?<=a*)", "", "-", "-"},
    {"(?<=)a(?<!)", "aa", "-", "aa"},
    {"(?<=)a(?<=(?:))", "ba", "-", "b-"},
    {"(?<=a*)b", "b", "-", "-"},
    {"(?<=a+)*b", "ab", "-", "a-"},
    {"(?<=a+)?b", "b", "-", "-"},
    // ... nested look-arounds inside it, and anchors and boundaries at its edges,
    {"(?<=(?<=x)a+)b", "xaab yab", "-", "xaa- yab"},
    {"(?<=(?!ab)a+)c", "aac abc", "-", "aa- abc"},
    {"(?<=(?=\\w+\\s)\\w+\\s+)x", "ab  x", "-", "ab  -"},
    {"(?<=(?<=a+)b+)c", "abbc bc", "-", "abb- bc"},
    {"(?<=(?<!a+)b+)c", "abbc bc", "-", "abb- b-"},  // "b+" may be the last "b" alone
    {"(?<=(?<!a+)b)c", "abc bc", "-", "abc b-"},
    {"(?<=^a+)b", "aab ab", "-", "aa- ab"},
    {"(?<=\\ba+)b", "aab cab", "-", "aa- cab"},
    {"(?<=a+\\b)\\s", "aa b", "-", "aa-b"},
    {"(?<=\\Ba+)b", "aab cab ab", "-", "aa- ca- ab"},
    {"(?<=a+$)", "baa", "-", "baa-"},
    {"(?m)(?<=^a*)b", "xb\nab", "-", "xb\na-"},
    {"(?m)(?<=^\\s*)x", "  x\n x y x", "-", "  -\n - y x"},
    {"(?m)(?<=a$\\s+)b", "a\r\n b a b", "-", "a\r\n - a b"},
    {"(?s)(?<=a.+)b", "a\nb", "-", "a\n-"},
    {"(?<=a.+)b", "a\nb", "-", "a\nb"},
    // ... non-ASCII texts and letter case,
    {"(?<=\u00E9+)x", "\u00E9\u00E9x \u00E9x ex", "-", "\u00E9\u00E9- \u00E9- ex"},
    {"(?<=\\p{Greek}+)\\d", "\u03B1\u03B21 a1", "-", "\u03B1\u03B2- a1"},
    {"(?<=\U0001F600+)x", "\U0001F600\U0001F600x", "-", "\U0001F600\U0001F600-"},
    {"(?<=[\\w--\\d]+)1", "\u00E91 11", "-", "\u00E9- 11"},
    {"(?<=(?i)a+)b", "AAB", "-", "AA-"},
    {"(?<=a(?i)b+)c", "aBBC ABBc", "-", "aBB- ABBc"},
    {"(?i)(?<=a(?-i)b+)c", "Abbc aBbc", "-", "Abb- aBbc"},
    {"(?<=(?:a(?i)|bc))d", "ad bcD", "-", "a- bc-"},  // an option group has no length
    // ... negative forms,
    {"(?<!a+)b", "ab cb b", "-", "ab c- -"},
    {"(?<!a|bc+)d", "ad bccd xd", "-", "ad bccd x-"},
    {"(?<!(a+))b", "cb", "[$1]", "c[]"},
    // ... and the groups inside it, numbered and set as anywhere else.
    {"(?<=(a+)(b*))c", "aabbc", "[$1|$2]", "aabb[aa|bb]"},
    {"(?<=(a+))(b)", "aab", "[$1|$2]", "aa[aa|b]"},
    {"(?<=(a)?b+)c", "bbc", "[$1]", "bb[]"},
    {"(?<=(?P<x>a+))b", "aab", "${x}", "aaaa"},
    {"(?:(?<=(a+))b)+", "abab", "[$1]", "a[a]a[a]"},
    {"(?<=(?=(a+))a)b", "aab", "[$1]", "aa[a]"},
    {"(?<=(?<=(x)a+)(b+))c", "xabbc", "[$1|$2]", "xabb[x|bb]"},
    {"(?<=(a)|(b)+)c", "bbc ac", "[$1|$2]", "bb[|b] a[a|]"},
    {"(?<=(a)\\1)b", "aab", "-", "aa-"},
    {"(?<=(a))\\1", "aa", "-", "a-"},
    // A back-reference in a look-behind run by a callout would meet its group's text reversed.
    {"(a)(?<=\\1+)b", "aab", "-",
     "compile failure: a look-behind that holds a back-reference must match a fixed number of characters"},
    {"(?<=(a+)b\\1)c", "abac", "-",
     "compile failure: a look-behind that holds a back-reference must match a fixed number of characters"},
    {"(?<=(a+))\\1", "aa", "-",
     "compile failure: a group inside a look-behind of variable length cannot be referred back to"},
    // Classes.
    {"[a-z&&[^aeiou]]", "hello", "-", "-e--o"},
    {"(?i)[a-z&&[^aeiou]]", "hEllO", "-", "-E--O"},
    {"[\\w--\\d]", "a1_", "-", "-1-"},
    {"[a-c~~b-d]", "abcde", "-", "-bc-e"},
    {"[^a-z--[aeiou]]", "hea!", "-", "h---"},
    {"[a||x]", "axb", "-", "--b"},
    {"[a|&~]", "a|&~b", "-", "----b"},
    {"[a-z--[aeiou]]+", "hello", "-", "-e-o"},
    {"[a-z&&[^b]&&[^c]]", "abcd", "-", "-bc-"},
    {"[[:alpha:]]", "a:zp", "-", "--z-"},
    {"[-a-]", "-ab", "-", "--b"},
    {"[a-c-e]", "b-de", "-", "--d-"},
    {"[\\W\\d]", "a1 ", "-", "a--"},
    {"[^\\W]", "a ", "-", "- "},
    {"[a~~a]", "a", "-", "a"},
    {"[\\b]", "\b", "-", "-"},
    {"[\\B]", "B", "-", "-"},
    {"(?<=[a-z&&[^aeiou]])x", "bxax", "-", "b-ax"},
    {"(?<=[\\W\\d])x", "1x x ax", "-", "1- - ax"},
    {"[]a]", "a]", "-", "compile failure"},
    // Unicode classes.
    {"\\w+", "cafe\u0301 x\u00B2", "-", "- -\u00B2"},
    {"\\w", "\u200D\u203F", "-", "--"},
    {"\\bb", "a\u0301b", "-", "a\u0301b"},
    {"\\Bb", "a\u0301b", "-", "a\u0301-"},
    {"\\s", "\u00A0\u180E", "-", "-\u180E"},
    {"\\S", "\u180E ", "-", "- "},
    {"\\d", "\u0663\u00B2", "-", "-\u00B2"},
    {"\\p{greek}\\p{InGreek_and_Coptic}", "\u03B1\u03B2", "-", "-"},
    {"\\p{Lu}\\p{Uppercase Letter}", "AB", "-", "-"},
    // Blocks by name and alias, with or without "In"; properties and scripts PCRE2 does not
    // know come from the tables of the Unicode version of the rest.
    {"\\p{Basic_Latin}", "a\u00E9", "-", "-\u00E9"},
    {"\\p{InGreek}", "a\u03B1", "-", "a-"},
    {"\\p{Greek_and_Coptic}", "a\u03B1", "-", "a-"},
    {"\\p{InBasic_Latin}\\p{in latin 1}\\p{Latin1Sup}\\p{InPUA}", "a\u00E9\u00E9\uE000", "-", "-"},
    {"\\p{Greek}\\p{Arabic}", "\u0374\u060C", "-", "\u0374\u060C"},  // the scripts, not the blocks
    {"\\p{InGreek}\\p{InArabic}", "\u0374\u060C", "-", "-"},
    {"\\p{Hyphen}", "a-\u2010", "<$&>", "a<-><\u2010>"},
    {"\\P{Hyphen}", "a-", "<$&>", "<a>-"},
    {"\\p{Other_Alphabetic}", "a\u0345", "-", "a-"},
    {"\\p{Full_Composition_Exclusion}\\p{Comp_Ex}\\p{CE}", "\u0340\u0340\u0958", "-", "-"},
    {"\\p{Kawi}", "a\U00011F04", "-", "a-"},
    {"\\p{Nag_Mundari}+", "\U0001E4D0\U0001E4F9a", "-", "-a"},
    {"\\p{Hrkt}", "\u30A2a", "-", "\u30A2a"},
    {"\\p{No_Block}\\p{InNB}", "a\u2FE0\u2FEF", "-", "a-"},
    {"\\P{Hrkt}", "\u30A2a", "-", "--"},
    {"(?i)\\p{Other_Uppercase}", "\u2160\u2170", "-", "-\u2170"},
    {"[\\p{Kawi}\\d]+", "1\U00011F04x", "-", "-x"},
    {"[^\\p{Hyphen}a]", "-ab", "-", "-a-"},
    {"[\\w&&\\p{Other_Alphabetic}]", "a\u0345", "-", "a-"},
    {"(?i)\\p{Lu}", "a", "-", "-"},
    {"(?i)\\p{Upper}", "a", "-", "-"},
    {"(?i)\\P{Ll}", "A1", "-", "A-"},
    {"(?i)\\p{InBasicLatin}", "\u212A", "-", "\u212A"},
    {"(?i)[\\p{InBasicLatin}\\p{Greek}]", "a\u03B1\u212A", "-", "--\u212A"},
    {"(?i)\\p{ASCII}", "\u017Fs", "-", "\u017F-"},
    {"\\p{InLatin Extended-A}", "s\u017F", "-", "s-"},
    {"\\P{InBasicLatin}", "a\u00E9", "-", "a-"},
    {"\\p{InHighSurrogates}", "a", "-", "a"},
    {"\\P{InHighSurrogates}", "ab", "-", "--"},
    {"\\p{Any}", "a\u00E9", "-", "--"},
    {"[^\\p{Any}]", "a", "-", "a"},
    {"\\p{ASCII}", "a\u00E9", "-", "-\u00E9"},
    {"\\p{Assigned}", "a\uFFFF", "-", "-\uFFFF"},
    {"\\p{digit}\\p{punct}\\p{Combining_Mark}\\p{LC}", "1!\u0301a", "-", "-"},
    {"\\p{WSpace}\\p{space}\\p{ Alpha }\\p{Grek}", "  a\u03B1", "-", "-"},
    // Escapes.
    {"\\cA\\v\\0\\x41\\u00e9\\K", "\x01\x0B\x00"s "A\u00E9K", "-", "-"},
    {"\\f\\n\\r\\t\\U0001F600", "\f\n\r\t\U0001F600", "-", "-"},
    {"\\.\\*\\Q\\A\\z\\g{2}", ".*QAzgg", "-", "-"},
    // A quantifier after an assertion takes it as a group holding it.
    {"^*", "-", "<$&>", "<>-<>"},
    {"$*", "-", "<$&>", "<>-<>"},
    {"(^)*", "-", "[$1]", "[]-[]"},
    {"\\b*x", "x x", "<$&>", "<x> <x>"},
    {"\\b*x", "-", "<$&>", "-"},
    {"(?=a)*", "-", "<$&>", "<>-<>"},
    {"^+a", "aa", "<$&>", "<a>a"},
    {"(?m)^{2}a", "a\na", "<$&>", "<a>\n<a>"},
    {"\\B?x", "ax x", "<$&>", "a<x> <x>"},
    {"(?=a)+a", "ba", "<$&>", "b<a>"},
    {"(?=a)*?b", "ab", "<$&>", "a<b>"},
    {"(?<!a){2}b", "ab cb", "<$&>", "ab c<b>"},
    {"(?<=a)?b", "ab b", "<$&>", "a<b> <b>"},
    {"x\\b{0}y", "xy", "<$&>", "<xy>"},
    {"(?x)\\b * x", "x", "<$&>", "<x>"},
    // Parts written out many times are written once when PCRE2 finds the pattern too large.
    {"(?:\\bfoo\\b|\\bbar\\b){200}", "foo", "-", "foo"},
    {"(?:\\bfoo\\b|\\bbar\\b){2}", "foo bar foobar", "-", "foo bar foobar"},
    {"(?:\\bfoo\\b|\\bbar\\b){1,200}", "foo bar foobar", "<$&>", "<foo> <bar> foobar"},
    {"(?:\\bfoo\\b|\\bbar\\b)(?:\\s(?:\\bfoo\\b|\\bbar\\b)){0,200}", "foo bar foobar", "<$&>", "<foo bar> foobar"},
    {"(?:[\\w--\\d]\\b){300}x", "a1x", "-", "a1x"},
    {"(?i)(?:\\p{Changes_When_NFKC_Casefolded}|[\\w&&\\p{Lu}]){100}", std::string(100, 'A') + "a", "-", "-a"},
    // Refused.
    {"a**", "a", "-", "compile failure"},
    {"(?P<a>x)(?P<a>y)", "xy", "-", "compile failure"},
};

TEST(RegexDialect, TableOfCases) {
    for (const Case& c : kCases) {
        EXPECT_EQ(outcome(c), c.expected)
            << "pattern: " << c.pattern << "\nsubject: " << c.subject << "\nreplacement: " << c.replacement;
    }
}

// The cache, the ASCII form, the literal pre-filter (its choice of the rarest literal, its
// search of only the lines that hold it), inline emission and PCRE2's own look-behind only
// save time: with any of them off
// every case gives the same outcome.
TEST(RegexDialect, SpeedUpsNeverChangeAResult) {
    const RegexTuning original = regexTuning();
    const RegexTuning variants[] = {
        {.keepCompiled = false},
        {.asciiForm = false},
        {.literalPrefilter = false},
        {.rarestLiteral = false},
        {.lineSearch = LineSearch::Off},
        {.lineSearch = LineSearch::Always},
        {.inlineEmission = false},
        {.nativeLookBehind = false},
        {.keepCompiled = false, .asciiForm = false, .literalPrefilter = false, .rarestLiteral = false,
         .lineSearch = LineSearch::Off, .inlineEmission = false, .nativeLookBehind = false},
    };
    for (const RegexTuning& t : variants) {
        setRegexTuning(t);
        for (const Case& c : kCases) {
            for (int round = 0; round < 2; ++round) {  // the second round finds the pattern compiled
                EXPECT_EQ(outcome(c), c.expected)
                    << "pattern: " << c.pattern << " keepCompiled=" << t.keepCompiled << " asciiForm=" << t.asciiForm
                    << " literalPrefilter=" << t.literalPrefilter << " rarestLiteral=" << t.rarestLiteral
                    << " lineSearch=" << static_cast<int>(t.lineSearch) << " inlineEmission=" << t.inlineEmission
                    << " nativeLookBehind=" << t.nativeLookBehind;
            }
        }
    }
    setRegexTuning(original);
}

// The pre-check is seen where it spares a search: this pattern's search exceeds the match
// limit on a run of "a", and every match holds "zy". With the pre-check the search is never
// made on a text without "zy", nor after the last "zy"; without it the search fails. (The
// texts hold a "y", so PCRE2's own check for the last character of a match does not spare it.)
TEST(RegexDialect, LiteralPreCheckSkipsSearchesThatCannotMatch) {
    const std::string pattern = "(a*)*[cd]zy";
    const std::string noLiteral = std::string(30, 'a') + "y";
    const std::string literalThenNone = "czy" + noLiteral;
    const std::string limit = "fails: Matching the regular expression \"" + pattern + "\" failed: match limit exceeded";
    const RegexTuning original = regexTuning();
    RegexTuning t = original;
    t.literalPrefilter = true;
    setRegexTuning(t);
    EXPECT_EQ(rewrite(pattern, noLiteral, "-"), noLiteral);
    EXPECT_EQ(rewrite(pattern, literalThenNone, "-"), "-" + noLiteral);
    t.literalPrefilter = false;
    setRegexTuning(t);
    EXPECT_EQ(rewrite(pattern, noLiteral, "-"), limit);
    EXPECT_EQ(rewrite(pattern, literalThenNone, "-"), limit);
    setRegexTuning(original);
}

// Patterns that use \w, \s, \b: on pure-ASCII texts the ASCII form must agree with the
// Unicode form on every text.
TEST(RegexDialect, AsciiFormAgreesWithUnicodeForm) {
    const std::vector<std::string> patterns = {
        "\\w+", "\\W+", "\\s+", "\\S+", "\\b", "\\B", "\\b\\w+\\b", "[\\w-]+", "[^\\w\\s]", "[\\W&&[^ ]]",
        "(?<=\\b)x", "\\bfoo\\b", "(?i)\\bFOO\\B", "[\\s\\d]+", "[^\\S\\n]"};
    const std::string subject = "foo bar_1 x-y\tz\n\x0B\x1C\x1F ... FOO fooX 42\r\n(a)\x7F";
    const RegexTuning original = regexTuning();
    for (const std::string& p : patterns) {
        RegexTuning t = original;
        t.asciiForm = false;
        setRegexTuning(t);
        const std::string unicode = rewrite(p, subject, "<$&>");
        t.asciiForm = true;
        setRegexTuning(t);
        EXPECT_EQ(rewrite(p, subject, "<$&>"), unicode) << p;
    }
    setRegexTuning(original);
}

// Offsets count bytes of the pattern; failures found by PCRE2 point back into the pattern.
TEST(RegexDialect, CompileFailureNamesPatternOffsetAndReason) {
    struct Refusal {
        std::string pattern;
        std::string message;
    };
    const std::vector<Refusal> refusals = {
        {"a**", "at offset 2: nested quantifier"},
        {"ab(?i:c)", "at offset 2: an option group applies to the rest of the pattern"},
        {"(a)(?<=\\1+)b", "at offset 3: a look-behind that holds a back-reference must match a fixed number"},
        {"x(?<=(a+)\\1)b", "at offset 1: a look-behind that holds a back-reference must match a fixed number"},
        {"(?<=(a+))\\1", "at offset 9: a group inside a look-behind of variable length cannot be referred back"},
        {"\u00E9\\p{Kawi Letter}", "at offset 2: unknown Unicode property name"},
        {"[]a]", "at offset 1: empty class"},
        {"(a\\1)", "at offset 2: reference to a group that is not closed yet"},
        {"(a)\\2", "at offset 3: reference to a group that does not exist"},
        {"(?P<a>x)(?P<a>y)", "at offset 12: two groups have the same name"},
    };
    for (const Refusal& r : refusals) {
        try {
            compileRegex(r.pattern);
            ADD_FAILURE() << "compiled: " << r.pattern;
        } catch (const RegexError& e) {
            const std::string prefix = "Invalid regular expression \"" + r.pattern + "\" ";
            EXPECT_EQ(std::string(e.what()).substr(0, prefix.size() + r.message.size()), prefix + r.message);
        }
    }
}

TEST(RegexDialect, RefusedSyntax) {
    const std::vector<std::string> refused = {
        "*a", "a|*", "(*)", "a*+", "a*??", "a{2}{3}", "a{2}*", "^**", "(?=a)*+", "\\b{2}*", "(?i)*", "(?x)*", "(?-i-m)", "(?u)", "(?<n>a)", "(?>a)", "(?P=n)", "(?P>n)", "(?|a)", "(?R)", "[^]", "[a-\\d]",
        "[\\d-z]", "[z-a]", "[a-[b]]", "[\\1]", "[&&a]", "[a--]", "[a&&]", "[a||]", "a\\", "[a\\", "(a", "a)",
        "[a", "[a[b]", "\\p{Nope}", "\\p{L&}", "\\p{IsGreek}", "\\p{sc=Greek}", "\\p{Xwd}", "\\pL", "\\p{Greek",
        "(?P<1a>x)", "(?P<>x)", "(?P<a b>x)", "(?P<a", "(?#x", "a{2,1}", "a{65536}", "\\x4", "\\x{41}",
        "\\u12", "\\U00110000", "\\uD800", "\\c1", "\\c", "(a)(b)(c)(d)(e)(f)(g)\\8", "\xFF", "a\xC3"};
    for (const std::string& p : refused) {
        EXPECT_THROW(compileRegex(p), RegexError) << p;
    }
}

TEST(RegexDialect, DeepNestingIsRefusedNotCrashing) {
    EXPECT_THROW(compileRegex(std::string(300, '(') + std::string(300, ')')), RegexError);
    EXPECT_THROW(compileRegex(std::string(300, '[') + "a" + std::string(300, ']')), RegexError);
    // Nested symmetric differences: an even number of "~~b" leaves the set {a}.
    std::string p = "a";
    for (int i = 0; i < 40; ++i) p = "[" + p + "~~b]";
    EXPECT_EQ(rewrite(p, "abc", "-"), "-bc");
    // Long chains of set operations in one class.
    for (const std::string op : {"&&", "--", "~~", "--b||"}) {
        std::string chain = "[a";
        for (int i = 0; i < 100000; ++i) chain += op + "b";
        EXPECT_THROW(compileRegex(chain + "]"), RegexError) << op;
    }
    std::string ors = "[a";  // unions stay flat, however many
    for (int i = 0; i < 100000; ++i) ors += "||b";
    EXPECT_NO_THROW(compileRegex(ors + "]"));
    std::string groups = std::string(150, '(') + "a" + std::string(150, ')');
    EXPECT_NO_THROW(compileRegex(groups));
    // Look-arounds nested in look-behinds of varying length: each body is translated once,
    // not again by every program around it.
    std::string nested;
    for (int i = 0; i < 90; ++i) nested += i % 2 == 0 ? "(?<=(a+)" : "(?=(b+)";
    nested += "x" + std::string(90, ')') + "y";
    EXPECT_EQ(rewrite(nested, "abx yaby", "-"), "abx yaby");
    EXPECT_EQ(rewrite("(?<=(a+)(?=(b+)(?<=(ab+))))b", "aabb", "[$1|$2|$3]"), "aa[aa|bb|abb]b");
}

// A pattern of a few thousand characters is never too large for our own expansion of \b,
// \w and classes: what PCRE2 finds too large written out is written compactly.
TEST(RegexDialect, LongPatternsAreNotTooLarge) {
    std::string words;
    std::string classes;
    for (int i = 0; i < 300; ++i) {
        if (i > 0) words += '|';
        words += "\\bw";
        words += std::to_string(i);
        words += "\\b";
        classes += "[\\w--\\d]\\B";
    }
    EXPECT_GT(words.size(), 2000u);
    EXPECT_EQ(rewrite("(?:" + words + ")", "w17 w300 xw3", "<$&>"), "<w17> w300 xw3");
    EXPECT_EQ(rewrite(classes + "x", std::string(300, 'a') + "x", "-"), "-");
    EXPECT_EQ(rewrite("(?i)(?:" + words + "|\\p{Other_Math}\\p{InBasic_Latin})", "W5 \u2040a", "<$&>"),
              "<W5> <\u2040a>");
}

TEST(RegexDialect, RunawayBacktrackingFailsNamingThePattern) {
    std::string out;
    try {
        regexReplace("(a*)*[cd]", std::string(30, 'a'), "-", out);
        FAIL() << "no failure";
    } catch (const RegexError& e) {
        EXPECT_NE(std::string(e.what()).find("\"(a*)*[cd]\""), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("match limit exceeded"), std::string::npos) << e.what();
    }
}

TEST(RegexDialect, LongRepeatsOfGroupsDoNotRunOutOfStack) {
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "ab";
    std::string out;
    ASSERT_TRUE(regexReplace("(?:a|b)*", text, "-", out));
    EXPECT_EQ(out, "--");
    ASSERT_TRUE(regexReplace("(?s)(.)*", text, "$1", out));
    EXPECT_EQ(out, "b");
}

TEST(RegexDialect, NothingMatchedLeavesResultUntouched) {
    std::string out = "kept";
    EXPECT_FALSE(regexReplace("z", "abc", "$", out));
    EXPECT_EQ(out, "kept");
    EXPECT_THROW(regexReplace("(", "abc", "-", out), RegexError);  // a bad pattern fails without a match
}

}  // namespace
}  // namespace varnolt
