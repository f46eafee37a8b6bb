#include <gtest/gtest.h>

#include <random>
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

// The speed-ups of applyRules and of the patterns, each switched on and off.
struct Tuning {
    ApplyTuning apply;
    RegexTuning regex;
};

class TuningScope {
public:
    explicit TuningScope(const Tuning& t) : apply_(applyTuning()), regex_(regexTuning()) {
        setApplyTuning(t.apply);
        setRegexTuning(t.regex);
    }
    ~TuningScope() {
        setApplyTuning(apply_);
        setRegexTuning(regex_);
    }
    TuningScope(const TuningScope&) = delete;
    TuningScope& operator=(const TuningScope&) = delete;

private:
    ApplyTuning apply_;
    RegexTuning regex_;
};

// With no literal looked for anywhere: every rule searches the whole text.
const Tuning kPlain{{.literalScan = false, .recheckNearChanges = false}, {.literalPrefilter = false}};

const std::vector<Tuning> kTunings = {
    {},
    {{.recheckNearChanges = false}, {}},
    {{.literalScan = false}, {}},
    {{}, {.rarestLiteral = false}},
    {{}, {.lineSearch = LineSearch::Off}},
    {{}, {.lineSearch = LineSearch::Always}},
    {{}, {.literalPrefilter = false}},
    {{}, {.asciiForm = false}},
};

std::string outcome(const MigrationEngine& engine, const std::string& text) {
    try {
        return engine.applyRules(text);
    } catch (const RegexError& e) {
        return std::string("fails: ") + e.what();
    }
}

void expectSameWithEveryTuning(const std::vector<Rule>& rules, const std::vector<std::string>& texts) {
    MigrationEngine engine;
    engine.rules = rules;
    std::vector<std::string> plain;
    {
        const TuningScope scope(kPlain);
        for (const std::string& t : texts) plain.push_back(outcome(engine, t));
    }
    for (size_t v = 0; v < kTunings.size(); ++v) {
        const TuningScope scope(kTunings[v]);
        for (size_t k = 0; k < texts.size(); ++k) {
            const std::string got = outcome(engine, texts[k]);
            if (got == plain[k]) continue;
            std::string list;
            for (const Rule& r : rules) list += r.kind + " `" + r.pattern + "` `" + r.replacement + "`\n";
            ADD_FAILURE() << "tuning " << v << " gives\n" << got << "\ninstead of\n" << plain[k] << "\nfor\n"
                          << texts[k] << "\nwith\n" << list;
            return;
        }
    }
}

// A rule passed over because its literal seems absent would lose a change: the texts and
// rules make literals appear inside what a rule wrote, across its edges, where a deletion
// joins two pieces, at the ends of the text and of lines, and disappear where they were
// first seen while others stay.
TEST(ApplyRules, SpeedUpsNeverChangeAResult) {
    const std::vector<std::string> texts = {
        "", "bar", "baXr", "Xbar", "barX", "bXaXr", "ba\nXr", "bar bar", "xbar\r\nbar\u2028bar",
        "foo bar\nfoo\r\n\u00E9bar\u00E9", "X\nX\nX", "rab\nrabX", "aaa bar", "b\u2028ar",
    };
    const std::vector<std::vector<Rule>> lists = {
        {{"replace", "X", ""}, {"replace", "bar", "<bar>"}},
        {{"replace", "X", ""}, {"regex", "\\bbar\\b", "<$&>"}},
        {{"regex", "X$", "r"}, {"regex", "(?m)bar$", "[$&]"}, {"replace", "r]", "R"}},
        {{"regex", "^bar", "x"}, {"replace", "bar", "Q"}},
        {{"replace", "bar", "baz"}, {"replace", "bar", "Q"}, {"replace", "baz", "bar"}, {"regex", "ba.", "<$&>"}},
        {{"regex", "(?=r)", "-"}, {"replace", "a-r", "!"}, {"replace", "-", ""}, {"replace", "bar", "#"}},
        {{"replace", "a", "aaaa"}, {"replace", "aab", "-"}, {"regex", "a+\\s", "_"}},
        {{"regex", "\\n", " "}, {"regex", "r X", "rX"}, {"replace", "barX", "ok"}},
        {{"regex", "\\r\\n|\\u2028", "\n"}, {"regex", "(?m)^bar$", "B"}, {"regex", "B\\nB", "BB"}},
        {{"replace", "\u00E9", "e"}, {"regex", "\\bebar\\b", "ok"}, {"regex", "\\w+", "<$&>"}},
        {{"regex", "(b)(a)(r)", "$3$2$1"}, {"replace", "rab", "bar"}, {"replace", "bar", "BAR"}},
        {{"replace", "Xr", "r"}, {"replace", "baXr", "no"}, {"replace", "bar", "yes"}},
        {{"regex", "(?P<x", "-"}, {"replace", "bar", "-"}},  // the bad pattern fails on every text
        {{"replace", "b", "$"}, {"regex", "\\$", "$"}},     // a faulty format, where it matches
    };
    for (const auto& rules : lists) expectSameWithEveryTuning(rules, texts);
}

// The same on generated texts and rules over a small alphabet, so that literals meet edits
// in every way.
TEST(ApplyRules, SpeedUpsNeverChangeAResultOnGeneratedCases) {
    std::mt19937 rng(2024);
    const std::vector<std::string> pieces = {"a", "b", "r", "X", "\n", "\r\n", " ", "\u00E9", "\u2028", "ab", "bar"};
    auto piece = [&] { return pieces[rng() % pieces.size()]; };
    auto word = [&](size_t most) {
        std::string w;
        const size_t n = 1 + rng() % most;
        for (size_t k = 0; k < n; ++k) w += piece();
        return w;
    };
    std::vector<std::string> texts;
    for (int k = 0; k < 60; ++k) texts.push_back(word(12));
    for (int list = 0; list < 40; ++list) {
        std::vector<Rule> rules;
        const size_t n = 2 + rng() % 4;
        for (size_t k = 0; k < n; ++k) {
            std::string from = word(3);
            std::string to = rng() % 4 == 0 ? "" : word(3);
            if (rng() % 2 == 0) {
                rules.push_back({"replace", from, to});
            } else {
                std::string pattern;
                for (char c : from) pattern += (c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c));
                const char* forms[] = {"", "(?m)^", "\\b", "(?<=a)"};
                const char* ends[] = {"", "$", "(?m)$", "\\b", "+"};
                rules.push_back({"regex", forms[rng() % 4] + pattern + ends[rng() % 5], to + "$&"});
            }
        }
        expectSameWithEveryTuning(rules, texts);
    }
}

// More replacements than are listed one by one: the whole text is scanned again.
TEST(ApplyRules, ManyReplacementsInOneText) {
    std::string text;
    for (size_t k = 0; k < TextEdits::kMaxListed + 10; ++k) text += "ab";
    text += "Z";
    expectSameWithEveryTuning({{"replace", "ab", "a"}, {"replace", "aZ", "!"}, {"replace", "a!", "?"}}, {text});
    expectSameWithEveryTuning({{"regex", "b", ""}, {"replace", "aZ", "!"}, {"replace", "a!", "?"}}, {text});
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

TEST(ApplyRules, GrowthBoundIsSixtyFourMebibytesOrAHundredTimesTheText) {
    constexpr size_t mib = size_t{1} << 20;
    const std::pair<size_t, size_t> cases[] = {{0, 64 * mib}, {1000, 64 * mib}, {64 * mib / 100 + 1, (64 * mib / 100 + 1) * 100}};
    for (const auto& [text, bound] : cases) EXPECT_EQ(MigrationEngine::growthBound(text), bound) << text;
}

// Rules that grow the text, again and again, end with a failure naming the text and the rule
// that passed the bound, whichever kind of rule it is. (Few matches each: under
// AddressSanitizer, each search for a plain text checks all the rest of the text.)
TEST(ApplyRules, RulesThatGrowTheTextWithoutEndFail) {
    const std::string megabyte(1 << 20, 'b');
    const std::string fourMegabytes(4 << 20, 'b');
    struct GrowthCase {
        std::vector<Rule> rules;
        std::string text;
        std::string message;
    };
    const std::vector<GrowthCase> cases = {
        // Four mebibytes more with each rule.
        {std::vector<Rule>(17, Rule{"replace", "a", "a" + fourMegabytes}), "a",
         "src/a.py: rule 16 (replace \"a\" \"a" + std::string(59, 'b') + "...\") grows the text past 67108864 bytes"},
        // Twice as much with each rule.
        {std::vector<Rule>(64, Rule{"regex", "a+", "$&$&"}), "a",
         "src/a.py: rule 27 (regex \"a+\" \"$&$&\") grows the text past 67108864 bytes"},
        // The bound grows with the text: a text of a mebibyte may grow a hundredfold.
        {{Rule{"regex", "b{100}", std::string(10500, '-')}}, megabyte,
         "src/a.py: rule 1 (regex \"b{100}\" \"" + std::string(60, '-') + "...\") grows the text past 104857600 bytes"},
        // The rule's texts are shown quoted.
        {std::vector<Rule>(17, Rule{"replace", "\n", "\n\"\\" + fourMegabytes}), "\n",
         "src/a.py: rule 16 (replace \"\\n\" \"\\n\\\"\\\\" + std::string(57, 'b') +
             "...\") grows the text past 67108864 bytes"},
    };
    for (const GrowthCase& c : cases) {
        SCOPED_TRACE(c.message);
        MigrationEngine engine;
        engine.rules = c.rules;
        EXPECT_EQ(test::failureOf([&] { engine.applyRules(c.text, "src/a.py"); }), c.message);
    }
    // Below the bound, the same rules give their result.
    MigrationEngine engine;
    engine.rules.assign(20, Rule{"regex", "a+", "$&$&"});
    EXPECT_EQ(engine.applyRules("a").size(), size_t{1} << 20);
}

// Through the whole program: the rules of the report, 64 rules that double every "a".
TEST(ApplyRules, ARunWhoseRulesGrowTheTextWithoutEndFails) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer checks all the rest of the text at each of the 32 million searches";
#endif
    test::TempDir dir;
    std::string rules = "ruleset {\n";
    for (int i = 0; i < 64; ++i) rules += "    replace \"a\" \"aa\"\n";
    test::writeFile(dir / "rules/1-2.sdl", rules + "}\n");
    test::writeFile(dir / "src/a.py", "a\n");
    const test::ProgramRun r = test::runVarnolt({"-p", "src", "-f", "1", "-t", "2", "-i"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Migration path: 1 -> 2 using [\"rules/1-2.sdl\"]\n");
    EXPECT_EQ(r.err, "varnolt: src/a.py: rule 26 (replace \"a\" \"aa\") grows the text past 67108864 bytes\n");
    EXPECT_EQ(test::readFile(dir / "src/a.py"), "a\n");

    // Memory that runs out before the bound is a failure of the rule as well.
    const test::ProgramRun limited = test::runCommand(
        "/bin/sh", {"-c", "ulimit -v 60000; exec \"$0\" -p src -f 1 -t 2 -i", VARNOLT_BINARY}, dir.path(),
        {{"TMPDIR", dir / "tmp"}});
    EXPECT_EQ(limited.status, 1);
    EXPECT_TRUE(limited.err.starts_with("varnolt: src/a.py: rule ")) << limited.err;
    EXPECT_TRUE(limited.err.ends_with(" (replace \"a\" \"aa\") grows the text past what memory holds\n")) << limited.err;
    EXPECT_EQ(test::readFile(dir / "src/a.py"), "a\n");
}

}  // namespace
}  // namespace varnolt
