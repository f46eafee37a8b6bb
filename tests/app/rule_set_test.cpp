/*
 * Tests two parts of the rule-set step: formatTextList, which renders a list of texts as one
 * bracketed line, and selectRuleSet, which takes parsed arguments and a rules root, picks the rule
 * files and reports what it did. Each test runs a table of cases through a single loop, so a new
 * case is a new row. The selectRuleSet cases first build a small rules tree, then capture standard
 * output to show that the step never writes there.
 */
#include "app/rule_set.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "tests/support/test_support.hpp"
#include "text/failure.hpp"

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

// The step writes its lines, the loader's warnings among them, to the stream it is given and
// never to standard output by itself; its expected failures are lines for standard output.
TEST(SelectRuleSet, PrintsOnTheGivenStreamAndFailsWithItsLines) {
    test::TempDir dir;
    const std::string root = dir / "rules";
    test::writeFile(root + "/1-2.sdl", "ruleset {\n    replace \"a\" \"b\"\n}\n");
    // This file stores an int where a string is wanted, so the first case shows the loader's parse
    // error on the given stream while the step still returns one rule.
    test::writeFile(root + "/2-3.sdl", "ruleset {\n    regex 1 \"x\"\n}\n");
    test::writeFile(root + "/linux/fix.sdl", "rule {\n    replace \"c\" \"d\"\n}\n");

    struct Case {
        std::vector<std::string> args;
        std::string out;      // the lines of the step
        std::string failure;  // the line of the failure that ends it, if any
        size_t rules;
    };
    // Rows with a failure expect nothing on the stream and no rules. The last two rows leave out
    // --to and the intent name.
    const std::vector<Case> cases = {
        {{"-f", "1", "-t", "3"},
         "Migration path: 1 -> 3 using [\"" + root + "/1-2.sdl\", \"" + root + "/2-3.sdl\"]\n" +
             "Error parsing SDL rules: " + root + "/2-3.sdl(2:11): Error: value is an int32, not a string\n",
         "", 1},
        {{"-D", "filesystem", "-t", "linux", "fix"}, "Resolved: [\"" + root + "/linux/fix.sdl\"]\n", "", 1},
        {{"-f", "1", "-t", "9", "-L", "lib"}, "", "No rules found for code (lib) from 1 to 9 in " + root, 0},
        {{"-D", "filesystem", "fix"}, "", "Error: --to (context) required.", 0},
        {{"-D", "filesystem", "-t", "linux"}, "", "Error: intent name required.", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out + c.failure);
        std::ostringstream out;
        std::string failure;
        size_t rules = 0;
        // Anything the step wrote to standard output would appear here. The flush further down
        // makes sure buffered text is counted before the capture is read.
        testing::internal::CaptureStdout();
        try {
            rules = selectRuleSet(parseCommandLine(c.args), root, out).rules.size();
        } catch (const Failure& f) {
            EXPECT_EQ(f.stream(), Failure::Stream::Output);
            failure = f.what();
        }
        std::cout.flush();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(rules, c.rules);
    }
}

}  // namespace
}  // namespace varnolt
