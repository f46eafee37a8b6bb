#include "app/options.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace varnolt {
namespace {

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// Renders the values that a case checks, so each case is one line of expectations.
std::string describe(const Options& o) {
    std::ostringstream s;
    s << "path=" << o.path << " rulesDir=" << o.rulesDir << " repo=" << o.rulesRepo << " branch=" << o.rulesRepoBranch
      << " library=" << o.library << " from=" << o.from << " to=" << o.to << " ext=" << o.extensions
      << " domain=" << o.domain << " out=" << o.outDir << " inPlace=" << o.inPlace << " dryRun=" << o.dryRun
      << " help=" << o.help << " pos=[";
    for (size_t i = 0; i < o.positional.size(); ++i) s << (i ? "," : "") << o.positional[i];
    s << "]";
    return s.str();
}

const std::string defaults =
    "path=. rulesDir=rules repo= branch=main library= from= to= ext=.py,.cpp,.h domain=code out= inPlace=0 "
    "dryRun=1 help=0 pos=[]";

std::string with(std::string base, const std::string& key, const std::string& value) {
    size_t at = base.find(key + "=");
    size_t end = base.find(' ', at);
    if (key == "pos") end = base.size();
    return base.replace(at, end - at, key + "=" + value);
}

struct ParseCase {
    std::vector<std::string> args;
    std::string expected;  // describe() of the result, or "error: " and the message
};

std::string parse(const std::vector<std::string>& args) {
    try {
        return describe(parseCommandLine(args));
    } catch (const CommandLineError& e) {
        return std::string("error: ") + e.what();
    }
}

TEST(CommandLine, ParsesByTheOptionTable) {
    const std::string pathSrc = with(defaults, "path", "src");
    const ParseCase cases[] = {
        {{}, defaults},
        {split("--path=src"), pathSrc},
        {split("--path src"), pathSrc},
        {split("-psrc"), pathSrc},
        {split("-p=src"), pathSrc},
        {split("-p src"), pathSrc},
        {split("--p src"), pathSrc},
        {split("--PATH src"), pathSrc},
        {split("-P src"), pathSrc},
        {split("-path x"), with(with(defaults, "path", "ath"), "pos", "[x]")},
        {split("--from -1"), with(defaults, "from", "-1")},
        {{"--out-dir=", "out"}, with(with(defaults, "out", "out"), "dryRun", "0")},
        {split("--from 5.15 --from 6.0"), with(defaults, "from", "6.0")},
        {split("-d"), defaults},
        {split("-D filesystem"), with(defaults, "domain", "filesystem")},
        {split("--D filesystem"), with(defaults, "domain", "filesystem")},
        {split("--DOMAIN filesystem"), with(defaults, "domain", "filesystem")},
        {split("--DRY-RUN"), defaults},
        {split("--dry-run false"), with(defaults, "pos", "[false]")},
        {split("--dry-run=FALSE"), with(defaults, "dryRun", "0")},
        {split("--d=false"), with(defaults, "dryRun", "0")},
        {split("--dry-run=false --dry-run"), defaults},
        {split("--in-place=false"), defaults},
        {split("-i"), with(with(defaults, "inPlace", "1"), "dryRun", "0")},
        {split("-i -o out"), with(with(with(defaults, "inPlace", "1"), "dryRun", "0"), "out", "out")},
        {split("-i=TRUE"), with(with(defaults, "inPlace", "1"), "dryRun", "0")},
        {split("--help --path x"), with(with(defaults, "path", "x"), "help", "1")},
        {split("-h"), with(defaults, "help", "1")},
        {split("--help -- --bogus"), with(with(defaults, "help", "1"), "pos", "[--bogus]")},
        {split("-- --to x"), with(defaults, "pos", "[--to,x]")},
        {split("-"), with(defaults, "pos", "[-]")},
        {split("--path -- x"), with(with(defaults, "path", "--"), "pos", "[x]")},
        {split("--rules-repo r --rules-repo-branch b -R d -L python/qt -f 1 -t 2 -e .c"),
         with(with(with(with(with(with(with(defaults, "repo", "r"), "branch", "b"), "rulesDir", "d"), "library",
                                 "python/qt"),
                            "from", "1"),
                       "to", "2"),
                  "ext", ".c")},
        {split("fix --to a/b -D filesystem more"),
         with(with(with(defaults, "to", "a/b"), "domain", "filesystem"), "pos", "[fix,more]")},
        {split("--rules-dir"), "error: Missing value for argument --rules-dir."},
        {split("--from --path"), "error: Missing value for argument --path."},
        {split("-p"), "error: Missing value for argument -p."},
        {split("--help --bogus"), "error: Unrecognized option --bogus"},
        {split("--bogus --help"), "error: Unrecognized option --bogus"},
        {split("--HELP"), "error: Unrecognized option --HELP"},
        {split("-x"), "error: Unrecognized option -x"},
        {split("--rules_dir x"), "error: Unrecognized option --rules_dir"},
        {split("--dry-run=maybe"), "error: Can't parse string: bool should be case-insensitive 'true' or 'false'"},
        {split("-i=truex"), "error: Unexpected 'x' when converting from type string to type bool"},
        {split("--in-place=FALSE1"), "error: Unexpected '1' when converting from type string to type bool"},
    };
    for (const ParseCase& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(parse(c.args), c.expected) << "arguments: " << line;
    }
}

TEST(CommandLine, HelpTextIsLaidOutInFields) {
    const std::string expected =
        "Varnolt Engine\n"
        "-p              --path Path to process\n"
        "-R         --rules-dir Directory containing SDL rules (local)\n"
        "          --rules-repo Git repository URL for rulesets\n"
        "   --rules-repo-branch Branch for the rules repository (default: main)\n"
        "-L           --library Library/Binding subpath (e.g., python/qt)\n"
        "-f              --from Source version (e.g., 5.15)\n"
        "-t                --to Target version (e.g., 6.0)\n"
        "-e        --extensions Comma-separated extensions\n"
        "-D            --domain Domain to operate in (code|filesystem)\n"
        "-o           --out-dir Output directory for transformed files\n"
        "-i          --in-place Modify files in-place (destructive)\n"
        "-d           --dry-run Explicit dry run (default)\n"
        "-h              --help This help information.\n";
    EXPECT_EQ(helpText(), expected);
}

}  // namespace
}  // namespace varnolt
