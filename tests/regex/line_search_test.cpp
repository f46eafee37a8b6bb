// A pattern whose matches hold no line end is searched only on the lines that hold its
// rarest literal (where PCRE2 has no fast search of its own for where a match may start, or
// everywhere when asked), each search starting no later than the end of those lines. Every match must be the
// one the search of the whole text finds: look-arounds, \b, ^ and $ see past the line, the
// next search starts where a match ended, and \r, U+0085, U+2028 and U+2029 are not \n.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "regex/regex.hpp"

namespace varnolt {
namespace {

std::string rewrite(const std::string& pattern, const std::string& subject, const std::string& format) {
    try {
        std::string result;
        if (!regexReplace(pattern, subject, format, result)) return subject;
        return result;
    } catch (const RegexError& e) {
        return std::string("fails: ") + e.what();
    }
}

class TuningScope {
public:
    explicit TuningScope(const RegexTuning& tuning) : saved_(regexTuning()) { setRegexTuning(tuning); }
    ~TuningScope() { setRegexTuning(saved_); }
    TuningScope(const TuningScope&) = delete;
    TuningScope& operator=(const TuningScope&) = delete;

private:
    RegexTuning saved_;
};

struct Pattern {
    std::string pattern;
    std::string format;
    bool byLines;  // the pattern is one that is searched line by line
};

// Texts with the literals at the edges of lines and of the text, lines ending in \n, \r\n
// and the other line ends of (?m), empty lines, non-ASCII letters beside the literal, and
// several matches on a line.
const std::vector<std::string> kTexts = {
    "foo",
    "foo\n",
    "\nfoo",
    "foo\nfoo\r\nxfoo foo\n\nfoo",
    "foofoo\nfo\no\nf oo\n",
    "a\u2028foo\u2028b\nfoo\u0085foo\u2029\r\nfoo\r",
    "\u00E9foo \u00E9t\u00E9 foo\u00E9\n\u00E9t\u00E9\n",
    "x = x + 1\n  y=y+1\r\nz = z +1\nw = w\n+ 1\nv = v + 12\nu=u+1",
    "\n\n\r\n\r\r\n",
    "aa\nfoo\naaa foo\nbfoo\n a foo",
    "key = value\nk2=v2\r\n=\n==\n",
};

const std::vector<Pattern> kPatterns = {
    {"foo", "<$&>", true},
    {"\\bfoo\\b", "<$&>", true},
    {"\\Boo", "<$&>", true},
    {"o\\b", "<$&>", true},
    {"^foo", "<$&>", true},
    {"foo$", "<$&>", true},
    {"(?m)^foo", "<$&>", true},
    {"(?m)foo$", "<$&>", true},
    {"(?m)^foo$", "<$&>", true},
    {"(?m)foo\\r?$", "<$&>", true},
    {"(?m)foo$\\r", "<$&>", true},
    {"(?<=\\n)foo", "<$&>", true},
    {"(?<!\\n)foo", "<$&>", true},
    {"foo(?=\\n)", "<$&>", true},
    {"foo(?=\\r\\n)", "<$&>", true},
    {"foo(?!\\n)", "<$&>", true},
    {"(?<=a\\n)foo", "<$&>", true},
    {"(?<=\\s)foo(?=\\s)", "<$&>", true},
    {"(?<=\\n[a ]+)foo", "<$&>", true},         // run by a callout on the reversed text
    {"(?<=(\\w+)\\s)foo", "<$1|$&>", true},    // the same, with a group filled from it
    {"(?<!a+)foo", "<$&>", true},
    {".*foo", "<$&>", true},
    {"foo.*", "<$&>", true},
    {"[^\\n]*foo[^\\n]*", "<$&>", true},
    {"(?m)^.*foo.*$", "<$&>", true},
    {"(\\w)\\1", "<$&>", false},
    {"(o)\\1", "<$&>", true},
    {"f(o)\\1", "[$1]", true},
    {"\\b([A-Za-z_][A-Za-z0-9_]*)[ \\t]*=[ \\t]*\\1[ \\t]*\\+[ \\t]*1\\b", "++$1", true},
    {"(\\w+)\\s*=\\s*(\\w+)", "$2=$1", false},
    {"(\\w+)[ \\t]*=[ \\t]*(\\w+)", "$2=$1", true},
    {"=+", "<$&>", true},
    {"\u00E9t\u00E9", "<$&>", true},
    {"\\b\u00E9t\u00E9\\b", "<$&>", true},
    {"\\w*foo\\w*", "<$&>", true},
    {"foo\\u2028", "<$&>", true},
    {"\\u2028foo|b", "<$&>", false},
    {"foo\\r", "<$&>", true},
    {"foo\\r\\n", "<$&>", false},
    {"foo\\s", "<$&>", false},
    {"(?s)foo.", "<$&>", false},
    {"(?i)FOO", "<$&>", false},
    {"(?i)o+1", "<$&>", true},
    {"(?x) f o o (?# the literal ) ", "<$&>", true},
    {"o*", "-", false},
    {"o", "$'", true},
    {"o", "$`", true},
};

TEST(LineSearch, GivesTheMatchesOfTheWholeTextSearch) {
    for (const Pattern& p : kPatterns) {
        const PatternTranslation t = translatePattern(p.pattern);
        EXPECT_EQ(!t.crossesLines && !t.requiredLiterals.empty(), p.byLines) << p.pattern;
        for (const std::string& text : kTexts) {
            std::string whole;
            {
                const TuningScope off({.lineSearch = LineSearch::Off});
                whole = rewrite(p.pattern, text, p.format);
            }
            std::string unfiltered;
            {
                const TuningScope off({.literalPrefilter = false});
                unfiltered = rewrite(p.pattern, text, p.format);
            }
            EXPECT_EQ(whole, unfiltered) << p.pattern << "\non: " << text;
            const LineSearch always = LineSearch::Always;
            for (const RegexTuning& on :
                 {RegexTuning{}, RegexTuning{.lineSearch = always}, RegexTuning{.asciiForm = false, .lineSearch = always},
                  RegexTuning{.rarestLiteral = false, .lineSearch = always},
                  RegexTuning{.lineSearch = always, .nativeLookBehind = false},
                  RegexTuning{.keepCompiled = false, .lineSearch = always}}) {
                const TuningScope scope(on);
                EXPECT_EQ(rewrite(p.pattern, text, p.format), whole) << p.pattern << "\non: " << text;
            }
        }
    }
}

// What the search of lines must find, written out.
TEST(LineSearch, MatchesAtLineEdges) {
    struct Case {
        std::string pattern;
        std::string text;
        std::string format;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"(?m)foo$", "foo\r\nfoo\nfoox\u2028foo", "-", "-\r\n-\nfoox\u2028-"},
        {"(?m)^foo", "foo\r\nfoo\nxfoo\u2028foo", "-", "-\r\n-\nxfoo\u2028-"},
        {"(?<=\\n)foo", "foo\nfoo\r\nfoo", "-", "foo\n-\r\n-"},
        {"foo(?=\\n)", "foo\nfoo\r\nfoo", "-", "-\nfoo\r\nfoo"},
        {"\\bfoo\\b", "\u00E9foo foo\u00E9\nfoo", "-", "\u00E9foo foo\u00E9\n-"},
        {"o", "foo\nxo", "[$']", "f[o\nxo][\nxo]\nx[]"},
        {"\\b([A-Za-z_][A-Za-z0-9_]*)[ \\t]*=[ \\t]*\\1[ \\t]*\\+[ \\t]*1\\b", "x = x + 1\ny = y\n+ 1\nz=z+12", "++$1",
         "++x\ny = y\n+ 1\nz=z+12"},
    };
    for (const LineSearch mode : {LineSearch::WherePcre2StartsSlowly, LineSearch::Always}) {
        const TuningScope scope({.lineSearch = mode});
        for (const Case& c : cases) EXPECT_EQ(rewrite(c.pattern, c.text, c.format), c.expected) << c.pattern;
    }
}

}  // namespace
}  // namespace varnolt
