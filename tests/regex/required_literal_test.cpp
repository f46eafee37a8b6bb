// The literals that every match of a pattern holds, which let a search be skipped on a text
// without one of them, and whether a match may reach across a line end, which lets only the
// lines that hold a literal be searched. A literal that some match lacks, or a "no" for a
// pattern whose match may hold a \n, would lose matches; a literal shorter than it could be,
// or a "may cross" too many, only costs time, so each row states what the analysis is meant
// to find.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "regex/rarest_literal.hpp"
#include "regex/regex_translate.hpp"

namespace varnolt {
namespace {

struct Row {
    std::string pattern;
    std::vector<std::string> literals;
    bool crossesLines;
};

TEST(RequiredLiteral, TableOfPatterns) {
    const std::vector<Row> rows = {
        // Plain sequences, escapes and groups around them.
        {"abc", {"abc"}, false},
        {"", {}, false},
        {"a(bc)d", {"abcd"}, false},
        {"(?:a(?:b))c", {"abc"}, false},
        {"\\x41\\n\\.\\t", {"A\n.\t"}, true},
        {"\u00E9t\u00E9", {"\u00E9t\u00E9"}, false},
        {"(?x) a b\tc", {"abc"}, false},
        {"a(?#note)b", {"ab"}, false},
        // Pieces of unknown length split the run; every exact piece is held.
        {"foo\\d+bar", {"foo", "bar"}, false},
        {"ab\\w*cde", {"ab", "cde"}, false},
        {"a.b", {"a", "b"}, false},
        {"[a]bc", {"bc"}, false},
        {"ab?c", {"a", "c"}, false},
        {"(a)\\1b", {"a", "b"}, false},
        {"\\b([A-Za-z_][A-Za-z0-9_]*)[ \\t]*=[ \\t]*\\1[ \\t]*\\+[ \\t]*1\\b", {"=", "+", "1"}, false},
        // Alternatives share nothing that is known.
        {"a|b", {}, false},
        {"(?:ab|cd)e", {"e"}, false},
        {"foo|foo", {}, false},
        // Repeats: the least number of copies of an exact piece, bounded in length; a
        // literal inside another is not named again.
        {"x{3}", {"xxx"}, false},
        {"(?:ab){2,}", {"abab"}, false},
        {"(?:ab)+c", {"abc"}, false},  // every match ends its repeats with "ab"
        {"x(?:ab)+", {"xab"}, false},
        {"a{0,3}b", {"b"}, false},
        {"(?:a*){2}", {}, false},
        {"(?:xy\\d*zw){2}", {"xy", "zw"}, false},
        {"(?:xy\\d*zw)+q", {"xy", "zwq"}, false},
        {"a{300}", {std::string(256, 'a')}, false},
        {"ab\\d+ab", {"ab"}, false},
        // Zero-width pieces add nothing and break nothing; what a look-around sees is not part
        // of the match, even a line end.
        {"\\bfoo\\b", {"foo"}, false},
        {"(?<=ab)c", {"c"}, false},
        {"a(?=bc)d", {"ad"}, false},
        {"^ab$", {"ab"}, false},
        {"(?m)^ab$", {"ab"}, false},
        {"(?<=\\n)a(?=\\n)", {"a"}, false},
        {"(?<![\\s\\S])a(?!\\s)", {"a"}, false},
        // Under i a letter may match another case; ASCII characters without case stay.
        {"(?i)abc", {}, false},
        {"(?i)1-2", {"1-2"}, false},
        {"foo(?i)bar", {"foo"}, false},
        {"(?i)x(?-i)yz", {"yz"}, false},
        {"(?i)\u00E9", {}, false},
        {"(?i)a\\nb", {"\n"}, true},
        // What may match a \n: the character itself however written, . under s, and every
        // set that holds it.
        {"a\\x0Ab", {"a\nb"}, true},
        {"a\\u000A", {"a\n"}, true},
        {"a\\cJ", {"a\n"}, true},
        {"(?s)a.b", {"a", "b"}, true},
        {"(?s)(?-s)a.b", {"a", "b"}, false},
        {"a(?s)", {"a"}, false},
        {"a\\sb", {"a", "b"}, true},
        {"a\\Sb", {"a", "b"}, false},
        {"a\\Wb", {"a", "b"}, true},
        {"a\\wb", {"a", "b"}, false},
        {"a\\Db", {"a", "b"}, true},
        {"a\\P{L}b", {"a", "b"}, true},
        {"a\\p{L}b", {"a", "b"}, false},
        {"a\\p{Cc}", {"a"}, true},
        {"a[^x]b", {"a", "b"}, true},
        {"a[^\\n]b", {"a", "b"}, false},
        {"a[^\"\\n\\r]*\"", {"a", "\""}, false},
        {"[\\n]", {}, true},
        {"[\\x00-\\x20]", {}, true},
        {"[\\s--\\n]", {}, false},
        {"[\\s--\\r]", {}, true},
        {"[\\w||\\n]", {}, true},
        {"[\\w&&\\n]", {}, false},
        {"[^\\w~~\\n]", {}, false},
        {"(?x)[ \\n ]", {}, true},
        {"a\\rb", {"a\rb"}, false},
        {"a\u2028b\\x85", {"a\u2028b\u0085"}, false},
        {"a(?:b|\\n)c", {"a", "c"}, true},
        {"a(?:\\n)?c", {"a", "c"}, true},
        {"a(?:\\n){0}c", {"a", "c"}, true},  // a repeat of none may be taken as one that may
        // A back-reference holds what its group held, which may have been seen by a look-around.
        {"(?=(\\s))a\\1", {"a"}, true},
        {"(?=(\\d))a\\1", {"a"}, false},
        {"(a|\\n)\\1", {}, true},
    };
    for (const Row& row : rows) {
        for (SubjectForm form : {SubjectForm::Unicode, SubjectForm::Ascii}) {
            const PatternTranslation t = translatePattern(row.pattern, form);
            EXPECT_EQ(t.requiredLiterals, row.literals) << row.pattern;
            EXPECT_EQ(t.crossesLines, row.crossesLines) << row.pattern;
        }
    }
}

// The literal looked for is the rarest in source text, not the longest: "=" stands on most
// lines of code, "+" on few. Letters and blanks are common, punctuation and non-ASCII rarer.
TEST(RequiredLiteral, RarestByByteFrequency) {
    struct Choice {
        std::vector<std::string> literals;
        std::string rarest;
        std::string longest;
    };
    const std::vector<Choice> choices = {
        {{}, "", ""},
        {{"abc"}, "abc", "abc"},
        {{"=", "+", "1"}, "+", "="},
        {{"e", "z"}, "z", "e"},
        {{"  ", "é"}, "é", "  "},
        {{"return ", "QRegExp"}, "QRegExp", "return "},
        {{"ab", "ba"}, "ab", "ab"},  // equals: the first
    };
    for (const Choice& c : choices) {
        EXPECT_EQ(rarestLiteral(c.literals), c.rarest) << c.rarest;
        EXPECT_EQ(longestLiteral(c.literals), c.longest) << c.longest;
    }
}

}  // namespace
}  // namespace varnolt
