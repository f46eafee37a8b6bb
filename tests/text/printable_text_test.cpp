#include "text/printable_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace varnolt {
namespace {

TEST(PrintableText, OrdinaryNamesAreThemselvesAndEverythingElseIsEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"src/a.py", "src/a.py"},
        {"./my dir/it's \"quoted\" (1).py", "./my dir/it's \"quoted\" (1).py"},
        {"caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.py \xF0\x9F\x98\x80",
         "caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.py \xF0\x9F\x98\x80"},
        {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},  // U+00A0 is a blank (Zs): graphical
        // A line break cannot begin a line of its own.
        {"x\nUpdated: FAKE-LINE.py", "x\\nUpdated: FAKE-LINE.py"},
        {std::string("\0\a\b\t\n\v\f\r", 8), "\\0\\a\\b\\t\\n\\v\\f\\r"},
        // Terminal sequences: escape, the control sequence introducer and delete.
        {"\x1B]0;title\x07\x1B[2J.py", "\\x1B]0;title\\a\\x1B[2J.py"},
        {"\xC2\x9B" "31m\x7F", "\\x9B31m\\x7F"},
        // Line and paragraph separators, a right-to-left override, a zero-width space.
        {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\xE2\x80\xAE" "d\xE2\x80\x8B", "a\\u2028b\\u2029c\\u202Ed\\u200B"},
        {"\xF3\xA0\x80\x81\xEF\xBF\xBF", "\\U000E0001\\uFFFF"},
        // The escape character itself is doubled, so every escape above reads one way only.
        {"C:\\src\\n.py", "C:\\\\src\\\\n.py"},
        // Bytes that are not UTF-8: each one alone, whatever follows it.
        {"caf\xE9.py", "caf\\xE9.py"},
        {"\xFF\xFE", "\\xFF\\xFE"},
        {"cut\xE2\x82", "cut\\xE2\\x82"},
        {"\xE2\x82" "A\xED\xA0\x80", "\\xE2\\x82A\\xED\\xA0\\x80"},  // a sequence cut short, a surrogate
        {"\xC0\xAF", "\\xC0\\xAF"},                                 // an overlong "/"
    };
    for (const auto& [text, printed] : cases) EXPECT_EQ(printableText(text), printed) << printed;
}

TEST(PrintableText, CharacterEscapesFollowTheSizeOfTheCodePoint) {
    const std::pair<char32_t, std::string> cases[] = {
        {0x00, "\\0"},       {0x0A, "\\n"},       {0x01, "\\x01"},         {0x7F, "\\x7F"},
        {0x85, "\\x85"},     {0xAD, "\\xAD"},     {0x2028, "\\u2028"},     {0xFFFE, "\\uFFFE"},
        {0x10000, "\\U00010000"}, {0x10FFFF, "\\U0010FFFF"},
    };
    for (const auto& [cp, escape] : cases) {
        std::string out = "<";
        appendCharacterEscape(out, cp);
        EXPECT_EQ(out, "<" + escape);
    }
}

}  // namespace
}  // namespace varnolt
