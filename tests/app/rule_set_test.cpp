#include "app/rule_set.hpp"

#include <gtest/gtest.h>

namespace varnolt {
namespace {

TEST(FormatTextList, QuotesEscapesAndByteLists) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "[]"},
        {{"rules/a.sdl"}, "[\"rules/a.sdl\"]"},
        {{"a b", "c"}, "[\"a b\", \"c\"]"},
        {{"rules\\a.sdl"}, "[\"rules\\\\a.sdl\"]"},
        {{"say \"hi\""}, "[\"say \\\"hi\\\"\"]"},
        {{std::string("\0\a\b\t\n\v\f\r", 8)}, "[\"\\0\\a\\b\\t\\n\\v\\f\\r\"]"},
        {{"\x7F\x1B"}, "[\"\\x7F\\x1B\"]"},
        {{"\xC2\x85\xC2\xA0"}, "[\"\\x85\xC2\xA0\"]"},  // U+0085 is a control, U+00A0 a blank (Zs)
        {{"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"}, "[\"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\"]"},
        {{"\xE2\x80\xA8\xE2\x80\x8B"}, "[\"\\u2028\\u200B\"]"},
        {{"\xF3\xA0\x80\x81"}, "[\"\\U000E0001\"]"},
        {{"a\xFF"}, "[[61, FF]]"},
        {{"\xEF\xBF\xBF", "ok"}, "[[EF, BF, BF], \"ok\"]"},
    };
    for (const auto& [items, expected] : cases) EXPECT_EQ(formatTextList(items), expected);
}

}  // namespace
}  // namespace varnolt
