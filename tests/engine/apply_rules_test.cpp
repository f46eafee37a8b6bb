#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/migration_engine.hpp"
#include "regex/regex.hpp"
#include "tests/support/test_support.hpp"

namespace varnolt {
namespace {

std::string apply(std::vector<Rule> rules, const std::string& text) {
    MigrationEngine engine;
    engine.rules = std::move(rules);
    return engine.applyRules(text);
}

struct ApplyCase {
    std::string name;
    std::vector<Rule> rules;
    std::string text;
    std::string expected;
};

TEST(ApplyRules, RulesInListOrder) {
    const std::vector<ApplyCase> cases = {
        {"no rules", {}, "abc", "abc"},
        {"kinds are exact", {{"Regex", "a", "x"}, {"REPLACE", "b", "y"}, {"regex ", "c", "z"}}, "abc", "abc"},
        {"other kinds are passed over", {{"comment", "a", "x"}, {"replace", "b", "y"}}, "abc", "ayc"},
        {"empty replace pattern", {{"replace", "", "x"}}, "abc", "abc"},
        {"replace is literal", {{"replace", "b", "$&"}}, "abc", "a$&c"},
        {"replace does not overlap", {{"replace", "aa", "b"}}, "aaa", "ba"},
        {"replace is byte-wise and case-sensitive", {{"replace", "\xC3", "-"}, {"replace", "A", "x"}}, "a\u00E9A", "a-\xA9x"},
        {"replace pattern absent", {{"replace", "zz", "y"}}, "abc", "abc"},
        {"later rule sees earlier result", {{"regex", "foo", "bar"}, {"regex", "bar", "baz"}}, "foo", "baz"},
        {"regex then replace", {{"regex", "(a)(b)", "$2$1"}, {"replace", "ba", "[$1]"}}, "ab", "[$1]"},
        {"empty match everywhere", {{"regex", "a*", "-"}}, "bcd", "-b-c-d-"},
        {"$ at the very end only", {{"regex", "x$", "-"}}, "x\nx\n", "x\nx\n"},
        {"m: $ at every line end", {{"regex", "(?m)x$", "-"}}, "x\nx\n", "-\n-\n"},
        {"group 1", {{"regex", "(b)", "<$1>"}}, "abc", "a<b>c"},
        {"$ and a letter", {{"regex", "b", "$x"}}, "abc", "axc"},
        {"faulty format, no match", {{"regex", "z", "$2 ${my_n} $"}}, "abc", "abc"},
        // A rule that turns an ASCII text into a non-ASCII one: \w must then see the mark.
        {"text stops being ASCII", {{"replace", "b", "b\u0301"}, {"regex", "\\w+", "-"}}, "ab", "-"},
    };
    for (const ApplyCase& c : cases) EXPECT_EQ(apply(c.rules, c.text), c.expected) << c.name;
}

TEST(ApplyRules, FailuresEndTheCall) {
    struct Failure {
        std::vector<Rule> rules;
        std::string text;
        std::string message;  // exact, or the start of it for a bad pattern
    };
    const std::vector<Failure> failures = {
        {{{"regex", "(b)", "$2"}}, "abc", "invalid submatch number 2"},
        {{{"regex", "(?P<my_n>b)", "${my_n}"}}, "abc", "no matching '}' in replacement format"},
        {{{"regex", "b", "x$"}}, "abc", "invalid format string in regex replace"},
        // A bad pattern fails whether or not it would match, even after rules that changed the text.
        {{{"replace", "a", "b"}, {"regex", "(?i:b)", "-"}}, "xyz", "Invalid regular expression \"(?i:b)\" at offset 0: "},
    };
    for (const Failure& f : failures) {
        try {
            apply(f.rules, f.text);
            ADD_FAILURE() << "no failure for " << f.rules.back().pattern;
        } catch (const RegexError& e) {
            const std::string what = e.what();
            if (f.message.ends_with(": ")) {
                EXPECT_TRUE(what.starts_with(f.message)) << what;
            } else {
                EXPECT_EQ(what, f.message);
            }
        }
    }
}

TEST(ApplyRules, SameResultsForEveryFileOfARun) {
    // The compiled patterns are kept between calls; the second and later texts must come out
    // as if each were the first.
    MigrationEngine engine;
    engine.rules = {{"regex", "\\b(\\w+)_old\\b", "$1_new"}, {"regex", "(?P<x>v)(\\d+)", "$2${x}"}};
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a_old b_old", "a_new b_new"}, {"v12 c_old", "12v c_new"}, {"nothing", "nothing"}, {"\u00E9_old", "\u00E9_new"}};
    for (int round = 0; round < 3; ++round) {
        for (const auto& [text, expected] : files) EXPECT_EQ(engine.applyRules(text), expected) << text;
    }
}

// Through the whole program: a bad pattern ends the run even on a file it would not match,
// a faulty format only on a file that its pattern matches; the file is never written.
TEST(ApplyRules, RuleFailuresEndTheRunOfTheProgram) {
    struct RunCase {
        std::string rule;
        std::string text;
        int status;
        std::string err;  // exact, or the start of it when it ends with ": "
    };
    const std::vector<RunCase> cases = {
        {"regex `(?i:b)` \"x\"", "xyz\n", 1, "varnolt: Invalid regular expression \"(?i:b)\" at offset 0: "},
        {"regex `(b)` \"[$2]\"", "abc\n", 1, "varnolt: invalid submatch number 2\n"},
        {"regex `b` \"x$\"", "abc\n", 1, "varnolt: invalid format string in regex replace\n"},
        {"regex `(b)` \"[$2] ${my_n} $\"", "xyz\n", 0, ""},
    };
    for (const RunCase& c : cases) {
        test::TempDir dir;
        test::writeFile(dir / "rules/1-2.sdl", "ruleset {\n    " + c.rule + "\n}\n");
        test::writeFile(dir / "src/a.py", c.text);
        const test::ProgramRun r = test::runVarnolt({"-p", "src", "-f", "1", "-t", "2", "-i"}, dir.path());
        EXPECT_EQ(r.status, c.status) << c.rule;
        EXPECT_EQ(r.out, "Migration path: 1 -> 2 using [\"rules/1-2.sdl\"]\n") << c.rule;
        if (c.err.ends_with(": ")) {
            EXPECT_TRUE(r.err.starts_with(c.err)) << c.rule << "\n" << r.err;
        } else {
            EXPECT_EQ(r.err, c.err) << c.rule;
        }
        EXPECT_EQ(test::readFile(dir / "src/a.py"), c.text) << c.rule;
    }
}

}  // namespace
}  // namespace varnolt
