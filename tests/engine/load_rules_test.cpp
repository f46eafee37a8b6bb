/*
 * Tests MigrationEngine::loadRules by writing SDL files into temporary folders, loading them and
 * checking two outputs: the warning lines passed to the sink and the rules appended to
 * engine.rules. The helper load joins the warnings into one string, and listed flattens each Rule
 * into one comparable string. Cases cover which tags become rules, appending across loads, files
 * with no rules, missing or unreadable files, parse faults that drop a whole file, and values that
 * are not text, which keep only the rules read before them.
 */
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/migration_engine.hpp"
#include "tests/support/test_support.hpp"

namespace varnolt {
namespace {

// Loads one file and returns the warnings it reported, each ended by "\n".
std::string load(MigrationEngine& engine, const std::string& path) {
    // Starts empty, so a load that reports nothing compares equal to "".
    std::string warnings;
    engine.loadRules(path, [&warnings](const std::string& line) { warnings += line + "\n"; });
    return warnings;
}

// The rules as "kind|pattern|replacement".
std::vector<std::string> listed(const MigrationEngine& engine) {
    std::vector<std::string> out;
    // The pipe keeps empty fields visible: an anonymous tag gives "|anon|ymous" and replace "" ""
    // gives "replace||".
    for (const Rule& r : engine.rules) out.push_back(r.kind + "|" + r.pattern + "|" + r.replacement);
    return out;
}

using Rules = std::vector<std::string>;

TEST(LoadRules, TakesTheDirectChildrenOfBlocksInDocumentOrder) {
    test::TempDir dir;
    const std::string path = dir / "5.15-6.0.sdl";
    // Only children of the first block, and of the final "rule" block after the semicolon, are
    // taken, whatever their name or case: the anonymous tag, a child with its own block, and a
    // nested ruleset with two values. Namespaced children, top-level tags, the blocks named
    // Ruleset, RULE or ns:ruleset, and the values-only rule tag give nothing.
    test::writeFile(path,
                    "// rules for the move\n"
                    "ruleset \"qt\" version=6 {\n"
                    "    regex \"Q(\\\\w+)\\n\" \"$1\\t\"\n"
                    "    replace `C:\\old \"x\"` `multi\n  line`\n"
                    "    Regex \"a\" \"b\"\n"
                    "    \"anon\" \"ymous\"\n"
                    "    regex \"a\" \"b\" \"third\" 4 k=1 {\n"
                    "        regex \"below\" \"ignored\"\n"
                    "    }\n"
                    "    ruleset \"nested\" \"block\" {\n"
                    "        regex \"below\" \"ignored\"\n"
                    "    }\n"
                    "    ns:regex \"namespaced\" \"ignored\"\n"
                    "    replace \"\" \"\"\n"
                    "}\n"
                    "regex \"top\" \"ignored\"\n"
                    "\"top\" \"anonymous\"\n"
                    "Ruleset {\n    regex \"case\" \"ignored\"\n}\n"
                    "RULE {\n    regex \"case\" \"ignored\"\n}\n"
                    "ns:ruleset {\n    regex \"namespaced block\" \"ignored\"\n}\n"
                    "rule \"values of a block\" \"ignored\"\n"
                    "rule; rule {\n    replace \"second\" \"block\"\n}\n");
    MigrationEngine engine;
    EXPECT_EQ(load(engine, path), "");
    // Double-quoted strings have their escapes decoded, so the file's doubled backslash becomes
    // one and \n becomes a line end. Backtick strings are kept raw across lines. Values,
    // attributes and children after the first two are dropped, as "regex|a|b" shows.
    EXPECT_EQ(listed(engine), (Rules{
                                  "regex|Q(\\w+)\n|$1\t",
                                  "replace|C:\\old \"x\"|multi\n  line",
                                  "Regex|a|b",
                                  "|anon|ymous",
                                  "regex|a|b",
                                  "ruleset|nested|block",
                                  "replace||",
                                  "replace|second|block",
                              }));
}

TEST(LoadRules, AppendsFileAfterFileAndTwiceWhenLoadedTwice) {
    test::TempDir dir;
    test::writeFile(dir / "a.sdl", "rule {\n  replace \"a\" \"1\"\n  replace \"b\" \"2\"\n}\n");
    test::writeFile(dir / "b.sdl", "ruleset {\n  regex \"c\" \"3\"\n}\n");
    MigrationEngine engine;
    EXPECT_EQ(load(engine, dir / "a.sdl"), "");
    EXPECT_EQ(load(engine, dir / "b.sdl"), "");
    EXPECT_EQ(load(engine, dir / "a.sdl"), "");
    // Rules are only appended: loading a.sdl a second time repeats its two rules rather than
    // replacing them, so three loads give five entries.
    EXPECT_EQ(listed(engine), (Rules{"replace|a|1", "replace|b|2", "regex|c|3", "replace|a|1", "replace|b|2"}));
}

TEST(LoadRules, LoadsNothingQuietlyFromFilesWithoutRules) {
    // In order: no bytes, a byte order mark alone, blank lines, each comment form, an empty
    // ruleset block, and a top-level tag beside a block of another name. None of these is an error
    // or yields a rule.
    const std::vector<std::string> contents = {
        "",
        "\xEF\xBB\xBF",
        "\n\n   \n",
        "// one\n# two\n-- three\n/* four\n five */\n",
        "ruleset {\n}\n",
        "regex \"top\" \"level\"\nother {\n  regex \"a\" \"b\"\n}\n",
    };
    for (const std::string& content : contents) {
        SCOPED_TRACE(content);
        test::TempDir dir;
        test::writeFile(dir / "r.sdl", content);
        // A fresh engine for each content, so rules left over from an earlier case cannot hide a
        // failure.
        MigrationEngine engine;
        EXPECT_EQ(load(engine, dir / "r.sdl"), "");
        EXPECT_TRUE(engine.rules.empty());
    }
}

TEST(LoadRules, ReportsAMissingFileAndGoesOn) {
    test::TempDir dir;
    test::writeFile(dir / "ok.sdl", "ruleset {\n  replace \"a\" \"b\"\n}\n");
    MigrationEngine engine;
    // The message repeats the path exactly as passed, with its ./ and // left in. The empty path
    // gives the message with nothing after the colon.
    const std::string missing = dir.path() + "/./sub//missing.sdl";
    EXPECT_EQ(load(engine, missing), "Rules file not found: " + missing + "\n");
    EXPECT_EQ(load(engine, "no-such-folder/x.sdl"), "Rules file not found: no-such-folder/x.sdl\n");
    EXPECT_EQ(load(engine, ""), "Rules file not found: \n");
    // A missing file adds no rule, and the engine still loads the next file normally.
    EXPECT_TRUE(engine.rules.empty());
    EXPECT_EQ(load(engine, dir / "ok.sdl"), "");
    EXPECT_EQ(listed(engine), (Rules{"replace|a|b"}));
}

TEST(LoadRules, ReportsAFolderAsAReadFailure) {
    // A folder passes the existence test and fails at reading, with the platform's reason.
    test::TempDir dir;
    test::makeFolders(dir / "folder.sdl");
    test::writeFile(dir / "ok.sdl", "ruleset {\n  replace \"a\" \"b\"\n}\n");
    MigrationEngine engine;
    // Loading ok.sdl first shows that a read failure leaves rules already loaded in place.
    load(engine, dir / "ok.sdl");
    // A read failure puts ": " and the platform's reason after the path, where a parse error puts
    // "(line:col)" there instead.
    EXPECT_EQ(load(engine, dir / "folder.sdl"),
              "Error parsing SDL rules: " + dir / "folder.sdl" + ": Is a directory\n");
    EXPECT_EQ(listed(engine), (Rules{"replace|a|b"}));
}

TEST(LoadRules, WarnsOnlyThroughTheSinkAndWithoutOneSaysNothing) {
    test::TempDir dir;
    test::writeFile(dir / "bad.sdl", "ruleset {\n  replace \"a\" \"b\"\n}\nrule {\n  regex 1 \"x\"\n}\n");
    for (const bool withSink : {true, false}) {
        SCOPED_TRACE(withSink ? "with a sink" : "without a sink");
        MigrationEngine engine;
        std::vector<std::string> warnings;
        // Left unassigned in the case without a sink.
        MigrationEngine::WarningSink sink;
        if (withSink) sink = [&warnings](const std::string& line) { warnings.push_back(line); };
        // Both standard streams are captured to show that warnings never reach them, with or
        // without a sink.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        engine.loadRules(dir / "missing.sdl", sink);
        engine.loadRules(dir / "bad.sdl", sink);
        // Flushing makes anything buffered in std::cout reach the capture before it is read.
        std::cout.flush();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        const std::vector<std::string> expected = {
            "Rules file not found: " + dir / "missing.sdl",
            "Error parsing SDL rules: " + dir / "bad.sdl" + "(5:9): Error: value is an int32, not a string",
        };
        EXPECT_EQ(warnings, withSink ? expected : std::vector<std::string>{});
        // The good first block stays even though the second block fails.
        EXPECT_EQ(listed(engine), (Rules{"replace|a|b"}));
    }
}

TEST(LoadRules, LoadsNothingFromAFileThatDoesNotParse) {
    // The fault stands after several good blocks; nothing of the file is taken.
    const std::string good = "ruleset {\n  replace \"a\" \"b\"\n}\nrule {\n  regex \"c\" \"d\"\n}\n";
    struct Case {
        std::string content;
        std::string place;  // "(line:col): Error: detail"
    };
    const std::vector<Case> cases = {
        {good + "ruleset {\n  regex \"e\" 'ff'\n}\n", "(8:13): Error: a character literal holds exactly one character"},
        {good + "ruleset {\n  regex \"e\" \"f\"\n", "(9:1): Error: end of the file inside the block opened at 7:9"},
        {good + "ruleset {\n  regex \"e\\q\" \"f\"\n}\n",
         "(8:11): Error: unknown escape in a string: '\\' followed by 'q'"},
        {good + "ruleset {\n  regex \"\xC3\" \"f\"\n}\n", "(8:10): Error: Invalid UTF-8 sequence"},
        {std::string("\xFF\xFE") + "r\0u\0l\0e\0", "(1:1): Error: SDL spec only supports UTF-8, not UTF-16 or UTF-32"},
        {std::string("\0\0\xFE\xFF", 4), "(1:1): Error: SDL spec only supports UTF-8, not UTF-16 or UTF-32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.place);
        test::TempDir dir;
        // The path with // and ./ is passed as given and must appear unchanged in the message,
        // while the file is written through its plain form.
        const std::string path = dir.path() + "//rules/./r.sdl";
        test::writeFile(dir / "rules/r.sdl", c.content);
        MigrationEngine engine;
        EXPECT_EQ(load(engine, path), "Error parsing SDL rules: " + path + c.place + "\n");
        // Unlike a bad value, a syntax or encoding fault drops the whole file, including the good
        // blocks before it.
        EXPECT_TRUE(engine.rules.empty());
    }
}

TEST(LoadRules, KeepsTheRulesBeforeAValueThatIsNotText) {
    // Rules of earlier tags stay; the failing tag adds nothing; nothing after it is read.
    struct Case {
        std::string tag;
        std::string place;  // of the failing value or tag, and the detail
    };
    const std::vector<Case> cases = {
        {"regex 1 \"x\"", "(5:9): Error: value is an int32, not a string"},
        {"regex \"x\" 2.5", "(5:13): Error: value is a double, not a string"},
        {"regex true \"x\"", "(5:9): Error: value is a boolean, not a string"},
        {"replace \"x\" null", "(5:15): Error: value is null, not a string"},
        {"regex 'c' \"x\"", "(5:9): Error: value is a character, not a string"},
        {"regex \"x\" 2005/12/05", "(5:13): Error: value is a date, not a string"},
        {"regex [AAAA] \"x\"", "(5:9): Error: value is binary data, not a string"},
        {"\"x\" 12:00:00", "(5:7): Error: value is a duration, not a string"},
        {"regex \"only one\"",
         "(5:3): Error: rule tag 'regex' has no replacement: a rule needs two values, the pattern and the replacement"},
        {"regex",
         "(5:3): Error: rule tag 'regex' has no pattern: a rule needs two values, the pattern and the replacement"},
        {"regex k=\"v\" j=\"w\"",
         "(5:3): Error: rule tag 'regex' has no pattern: a rule needs two values, the pattern and the replacement"},
        {"regex 7 { \n  }", "(5:9): Error: value is an int32, not a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        test::TempDir dir;
        const std::string path = dir / "r.sdl";
        // A good block comes first, then the failing tag with a good rule after it in the same
        // block, then another good block. The single expected rule therefore shows that reading
        // stops at the faulty tag.
        test::writeFile(path, "ruleset {\n  replace \"a\" \"b\"\n}\nrule {\n  " + c.tag +
                                  "\n  replace \"after\" \"in the block\"\n}\n"
                                  "ruleset {\n  replace \"later\" \"block\"\n}\n");
        MigrationEngine engine;
        EXPECT_EQ(load(engine, path), "Error parsing SDL rules: " + path + c.place + "\n");
        EXPECT_EQ(listed(engine), (Rules{"replace|a|b"}));
    }
}

}  // namespace
}  // namespace varnolt
