/*
 * Parses the command line against one table of options and builds the help text from the same
 * table. Each table entry in turn removes all its occurrences from a copy of the arguments, up to
 * the first "--", storing text values or parsed flags through member pointers into Options. What
 * is left is then scanned for "--", help and unknown options, and the remainder becomes the
 * positional list. Giving --in-place or --out-dir turns dry run off.
 */
#include "app/options.hpp"

#include <cstdio>
#include <string_view>

#include "text/utf8.hpp"

namespace varnolt {
namespace {

enum class Kind { Text, Flag };

// Exactly one of `text` and `flag` is set, matching `kind`; the other is nullptr.
struct OptionEntry {
    const char* longName;
    char letter;  // '\0' when the option has only the long form
    Kind kind;
    const char* help;
    std::string Options::*text;
    bool Options::*flag;
};

// Declaration order: the order of parsing and of the help lines.
const OptionEntry optionTable[] = {
    {"path", 'p', Kind::Text, "Path to process", &Options::path, nullptr},
    {"rules-dir", 'R', Kind::Text, "Directory containing SDL rules (local)", &Options::rulesDir, nullptr},
    {"rules-repo", '\0', Kind::Text, "Git repository URL for rulesets", &Options::rulesRepo, nullptr},
    {"rules-repo-branch", '\0', Kind::Text, "Branch for the rules repository (default: main)",
     &Options::rulesRepoBranch, nullptr},
    {"library", 'L', Kind::Text, "Library/Binding subpath (e.g., python/qt)", &Options::library, nullptr},
    {"from", 'f', Kind::Text, "Source version (e.g., 5.15)", &Options::from, nullptr},
    {"to", 't', Kind::Text, "Target version (e.g., 6.0)", &Options::to, nullptr},
    {"extensions", 'e', Kind::Text, "Comma-separated extensions", &Options::extensions, nullptr},
    {"domain", 'D', Kind::Text, "Domain to operate in (code|filesystem)", &Options::domain, nullptr},
    {"out-dir", 'o', Kind::Text, "Output directory for transformed files", &Options::outDir, nullptr},
    {"in-place", 'i', Kind::Flag, "Modify files in-place (destructive)", nullptr, &Options::inPlace},
    {"dry-run", 'd', Kind::Flag, "Explicit dry run (default)", nullptr, &Options::dryRun},
};

// Only ASCII letters are lowered, so the bytes of a UTF-8 character compare unchanged.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

// Long names match in any case, so "--Rules-Dir" is accepted. A one-character name also matches
// the letter, so "--p" works like "-p".
bool nameMatches(std::string_view name, const OptionEntry& entry) {
    if (equalsIgnoringCase(name, entry.longName)) return true;
    if (entry.letter == '\0' || name.size() != 1) return false;
    // "D" (domain) and "d" (dry run) are told apart by case; other letters are not.
    if (entry.letter == 'D' || entry.letter == 'd') return name[0] == entry.letter;
    return lowerAscii(name[0]) == lowerAscii(entry.letter);
}

// An empty value (a bare "-i") means true. Only "true" or "false", in any case, are accepted:
// "TrueX" fails quoting "X", and "yes" gets the generic error. A flag never takes the next
// argument, so in "-i false" the "false" stays positional.
bool parseFlag(const std::string& value) {
    if (value.empty()) return true;
    for (std::string_view word : {std::string_view("true"), std::string_view("false")}) {
        if (value.size() >= word.size() && equalsIgnoringCase(std::string_view(value).substr(0, word.size()), word)) {
            if (value.size() == word.size()) return word == "true";
            size_t extra = word.size();
            size_t len = utf8LeadLength(value[extra]);
            throw CommandLineError("Unexpected '" + value.substr(extra, len) +
                                   "' when converting from type string to type bool");
        }
    }
    throw CommandLineError("Can't parse string: bool should be case-insensitive 'true' or 'false'");
}

// Consumes every occurrence of one option, scanning up to the first "--".
void takeOption(std::vector<std::string>& args, const OptionEntry& entry, Options& options) {
    size_t i = 0;
    while (i < args.size() && args[i] != "--") {
        // Copied because the erase below would invalidate a reference, and the text is still
        // needed for the missing-value message.
        const std::string arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') {
            ++i;
            continue;
        }
        std::string name;
        std::string value;
        if (arg[1] == '-') {  // "--name" or "--name=value" ("--" alone stopped the scan)
            size_t eq = arg.find('=', 2);
            name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            if (eq != std::string::npos) value = arg.substr(eq + 1);
        } else {  // "-x", "-xvalue" or "-x=value"
            // The letter may be a multi-byte UTF-8 character, so the name spans its whole lead
            // sequence. "-pdir" and "-p=dir" both give "dir".
            size_t len = utf8LeadLength(arg[1]);
            name = arg.substr(1, len);
            size_t rest = 1 + len;
            if (rest < arg.size() && arg[rest] == '=') ++rest;
            if (rest < arg.size()) value = arg.substr(rest);
        }
        if (!nameMatches(name, entry)) {
            ++i;
            continue;
        }
        // After the erase, `i` already indexes the next argument, so the loop goes on without
        // advancing. A later occurrence of the same option overwrites an earlier one.
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
        if (entry.kind == Kind::Flag) {
            options.*entry.flag = parseFlag(value);
        } else if (!value.empty()) {
            options.*entry.text = value;
        } else if (i < args.size()) {
            options.*entry.text = args[i];
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            throw CommandLineError("Missing value for argument " + arg + ".");
        }
    }
}

}  // namespace

Options parseCommandLine(const std::vector<std::string>& arguments) {
    Options options;
    std::vector<std::string> args = arguments;
    for (const OptionEntry& entry : optionTable) takeOption(args, entry, options);

    // Only the first "--" is dropped; every argument after it stays positional, even one that
    // starts with "-".
    for (size_t i = 0; i < args.size();) {
        const std::string& arg = args[i];
        if (arg == "--") {
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        // A lone "-" is shorter than two characters and so stays positional.
        if (arg.size() >= 2 && arg[0] == '-') throw CommandLineError("Unrecognized option " + arg);
        ++i;
    }
    options.positional = std::move(args);

    if (options.inPlace) options.dryRun = false;
    if (!options.outDir.empty()) options.dryRun = false;
    return options;
}

std::string helpText() {
    std::string out = "Varnolt Engine\n";
    char line[512];
    auto add = [&](const std::string& shortForm, const std::string& longForm, const char* help) {
        // Short forms are right-aligned in two columns and long forms in nineteen, so an entry
        // without a letter gets two blanks. Lines longer than the 512-byte buffer are cut short.
        std::snprintf(line, sizeof line, "%2s %19s %s\n", shortForm.c_str(), longForm.c_str(), help);
        out += line;
    };
    for (const OptionEntry& entry : optionTable) {
        add(entry.letter ? std::string("-") + entry.letter : std::string(), std::string("--") + entry.longName,
            entry.help);
    }
    add("-h", "--help", "This help information.");
    return out;
}

}  // namespace varnolt
