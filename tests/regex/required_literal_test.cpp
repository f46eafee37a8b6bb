// The literal that every match of a pattern holds, which lets a search be skipped on a text
// without it. A literal that some match lacks would lose matches; one shorter than it could
// be only costs time, so each row states the longest the analysis is meant to find.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "regex/regex_translate.hpp"

namespace varnolt {
namespace {

struct Row {
    std::string pattern;
    std::string literal;
};

TEST(RequiredLiteral, TableOfPatterns) {
    const std::vector<Row> rows = {
        // Plain sequences, escapes and groups around them.
        {"abc", "abc"},
        {"", ""},
        {"a(bc)d", "abcd"},
        {"(?:a(?:b))c", "abc"},
        {"\\x41\\n\\.\\t", "A\n.\t"},
        {"\u00E9t\u00E9", "\u00E9t\u00E9"},
        {"(?x) a b\tc", "abc"},
        {"a(?#note)b", "ab"},
        // Pieces of unknown length split the run; the longest exact piece wins, the first of equals.
        {"foo\\d+bar", "foo"},
        {"ab\\w*cde", "cde"},
        {"a.b", "a"},
        {"[a]bc", "bc"},
        {"ab?c", "a"},
        {"(a)\\1b", "a"},
        // Alternatives share nothing that is known.
        {"a|b", ""},
        {"(?:ab|cd)e", "e"},
        {"foo|foo", ""},
        // Repeats: the least number of copies of an exact piece, bounded in length.
        {"x{3}", "xxx"},
        {"(?:ab){2,}", "abab"},
        {"(?:ab)+c", "abc"},  // every match ends its repeats with "ab"
        {"x(?:ab)+", "xab"},
        {"a{0,3}b", "b"},
        {"(?:a*){2}", ""},
        {"(?:xy\\d*zw){2}", "xy"},
        {"a{300}", std::string(256, 'a')},
        // Zero-width pieces add nothing and break nothing.
        {"\\bfoo\\b", "foo"},
        {"(?<=ab)c", "c"},
        {"a(?=bc)d", "ad"},
        {"^ab$", "ab"},
        {"(?m)^ab$", "ab"},
        // Under i a letter may match another case; ASCII characters without case stay.
        {"(?i)abc", ""},
        {"(?i)1-2", "1-2"},
        {"foo(?i)bar", "foo"},
        {"(?i)x(?-i)yz", "yz"},
        {"(?i)\u00E9", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(translatePattern(row.pattern).requiredLiteral, row.literal) << row.pattern;
        EXPECT_EQ(translatePattern(row.pattern, SubjectForm::Ascii).requiredLiteral, row.literal) << row.pattern;
    }
}

}  // namespace
}  // namespace varnolt
