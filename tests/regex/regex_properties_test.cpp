// \p{...} against the Unicode Character Database files the name tables were generated from.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "regex/regex.hpp"
#include "regex/regex_translate.hpp"
#include "text/utf8.hpp"

namespace varnolt {
namespace {

// Each test reads its UCD file from this directory and skips, rather than fails, when the file is
// missing and so reads as empty.
const std::string kUcd = "/usr/share/unicode/";

// Encodes one code point as UTF-8 through appendUtf8, so a single character can stand alone as the
// subject of a replace.
std::string utf8(char32_t c) {
    std::string s;
    appendUtf8(s, c);
    return s;
}

// Strips spaces and tabs at both ends, and an all-blank string gives an empty one; for example "
// 0041 " gives "0041", taken as substr(1, 4).
std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// The ";"-separated fields of each data line of a UCD file.
std::vector<std::vector<std::string>> ucdLines(const std::string& file) {
    // A missing file leaves the stream failed, so getline reads nothing and the result is empty,
    // which the callers take as the sign to skip.
    std::ifstream in(kUcd + file);
    std::vector<std::vector<std::string>> lines;
    for (std::string line; std::getline(in, line);) {
        // Everything from the first '#' is a UCD comment; when there is none, find gives npos and
        // substr keeps the whole line, so lines that were only a comment end up empty and are
        // dropped.
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        std::vector<std::string> fields;
        std::istringstream parts(line);
        // For example "0041..005A ; Lu # LATIN" gives the fields {"0041..005A", "Lu"}.
        for (std::string f; std::getline(parts, f, ';');) fields.push_back(trim(f));
        lines.push_back(fields);
    }
    return lines;
}

// True when the pattern matches anywhere in the one-character text; the empty format only serves
// the call, since regexReplace reports whether anything matched.
bool matches(const std::string& pattern, char32_t c) {
    std::string out;
    return regexReplace(pattern, utf8(c), "", out);
}

// Surrogates have no UTF-8 form, so they are never used as subjects.
bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

TEST(RegexProperties, EveryBlockCoversExactlyItsRange) {
    const auto blocks = ucdLines("Blocks.txt");
    if (blocks.empty()) GTEST_SKIP() << "no " << kUcd << "Blocks.txt";
    // The count ties the test to the one Blocks.txt whose ranges the tables must match.
    EXPECT_EQ(blocks.size(), 327u);
    for (const auto& b : blocks) {
        const std::string range = b[0];
        // In a range such as "0370..03FF", the hex before the first '.' is the first code point
        // and the hex after the last '.' is the last.
        const char32_t first = static_cast<char32_t>(std::stoul(range.substr(0, range.find('.')), nullptr, 16));
        const char32_t last = static_cast<char32_t>(std::stoul(range.substr(range.rfind('.') + 1), nullptr, 16));
        const std::string in = "\\p{In" + b[1] + "}";
        const std::string notIn = "\\P{In" + b[1] + "}";
        // Each block is checked with and without (?i), since case folding must not carry a block
        // past its range.
        for (const std::string& prefix : {std::string(), std::string("(?i)")}) {
            for (char32_t c : {first, last}) {
                if (isSurrogate(c)) continue;
                EXPECT_TRUE(matches(prefix + in, c)) << in << " U+" << std::hex << static_cast<uint32_t>(c);
                EXPECT_FALSE(matches(prefix + notIn, c)) << notIn << " U+" << std::hex << static_cast<uint32_t>(c);
            }
            // The code points just outside the range must fall outside the block; the block at
            // U+0000 skips both of them because first - 1 would wrap, and nothing lies past
            // U+10FFFF.
            for (char32_t c : {first - 1, last + 1}) {
                if (first == 0 || c > 0x10FFFF || isSurrogate(c)) continue;
                EXPECT_FALSE(matches(prefix + in, c)) << in << " U+" << std::hex << static_cast<uint32_t>(c);
                EXPECT_TRUE(matches(prefix + notIn, c)) << notIn << " U+" << std::hex << static_cast<uint32_t>(c);
            }
        }
    }
}

// Every alias of a general category, script or binary property, written loosely, names the
// same thing as its long name.
TEST(RegexProperties, AliasesAndLooseNamesAgree) {
    struct Alias {
        std::string name;
        std::string longName;
    };
    std::vector<Alias> aliases;
    for (const auto& f : ucdLines("PropertyValueAliases.txt")) {
        // Only general-category and script lines count; field 2 is the long name, and every field
        // from 1 on, the long name among them, must name the same thing.
        if (f[0] != "gc" && f[0] != "sc") continue;
        for (size_t k = 1; k < f.size(); ++k) aliases.push_back({f[k], f[2]});
    }
    bool binary = false;
    std::ifstream in(kUcd + "PropertyAliases.txt");
    for (std::string line; std::getline(in, line);) {
        // Section headings end in "Properties", and binary stays true only inside "# Binary
        // Properties", so only binary property names are collected.
        if (line.starts_with("# ") && line.ends_with("Properties")) binary = line == "# Binary Properties";
        if (!binary || line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string f; std::getline(parts, f, ';');) fields.push_back(trim(f));
        // Each field pairs with fields[1], the long name; "Alpha ; Alphabetic" gives Alpha and
        // Alphabetic, both for Alphabetic.
        for (const std::string& f : fields) aliases.push_back({f, fields[1]});
    }
    if (aliases.empty()) GTEST_SKIP() << "no " << kUcd << "PropertyValueAliases.txt";
    EXPECT_GT(aliases.size(), 500u);
    for (const Alias& a : aliases) {
        std::string loose;  // "Uppercase_Letter" -> "uPPERCASE lETTER"
        for (char c : a.name) {
            // Flipping the case of every letter and turning '_' into ' ' means the match must
            // ignore both letter case and separators.
            loose += c == '_' ? ' ' : std::isupper(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : static_cast<char>(std::toupper(c));
        }
        // Names are compared through their translated PCRE2 text, so an alias, its loose form and
        // the long name must translate identically.
        const std::string expected = translatePattern("\\p{" + a.longName + "}").pcre2Pattern;
        EXPECT_EQ(translatePattern("\\p{" + a.name + "}").pcre2Pattern, expected) << a.name;
        EXPECT_EQ(translatePattern("\\p{" + loose + "}").pcre2Pattern, expected) << loose;
        // PCRE2 takes every one of them, alone and in a class, so none fails with its text.
        for (const std::string& p : {"\\p{" + a.name + "}", "\\P{" + a.name + "}", "(?i)[x\\P{" + a.name + "}]"}) {
            EXPECT_NO_THROW(compileRegex(p)) << p;
        }
    }
}

// Drops spaces, underscores and hyphens and lowercases the rest, so "Latin Extended-A" and
// "latin_extended-a" both give "latinextendeda".
std::string looseName(const std::string& name) {
    std::string key;
    for (char c : name) {
        if (c == ' ' || c == '_' || c == '-') continue;
        key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return key;
}

// A block is named by its name or any alias, with "In" or, where no category, script or
// property has the name, without.
TEST(RegexProperties, BlocksByEveryAliasWithAndWithoutIn) {
    std::set<std::string> otherNames;  // loose names of categories, scripts, binary properties
    std::vector<std::vector<std::string>> blockAliases;
    for (const auto& f : ucdLines("PropertyValueAliases.txt")) {
        // Category and script aliases go into otherNames, so a block alias that clashes with one
        // of them is tested only with "In".
        if (f[0] == "gc" || f[0] == "sc") {
            for (size_t k = 1; k < f.size(); ++k) otherNames.insert(looseName(f[k]));
        } else if (f[0] == "blk") {
            // The fields after "blk" become the block's aliases, with aliases[1] its long name.
            blockAliases.push_back(std::vector<std::string>(f.begin() + 1, f.end()));
        }
    }
    for (const auto& f : ucdLines("PropertyAliases.txt")) {
        for (const std::string& n : f) otherNames.insert(looseName(n));
    }
    if (blockAliases.empty()) GTEST_SKIP() << "no " << kUcd << "PropertyValueAliases.txt";
    size_t bare = 0;
    for (const auto& aliases : blockAliases) {
        const std::string longName = aliases[1];
        const std::string expected = translatePattern("\\p{In" + longName + "}").pcre2Pattern;
        for (const std::string& a : aliases) {
            EXPECT_EQ(translatePattern("\\p{In" + a + "}").pcre2Pattern, expected) << a;
            EXPECT_EQ(translatePattern("\\p{in " + a + "}").pcre2Pattern, expected) << a;
            // "ascii" and "any" name properties of their own in the dialect, so, like the clashing
            // names, they are never tested bare.
            if (otherNames.count(looseName(a)) != 0 || looseName(a) == "ascii" || looseName(a) == "any") continue;
            EXPECT_EQ(translatePattern("\\p{" + a + "}").pcre2Pattern, expected) << a;
            ++bare;
        }
    }
    // More bare checks than blocks shows that the clash filter left most blocks reachable without
    // "In".
    EXPECT_GT(bare, blockAliases.size());
    // Where a script has the name, the bare name is the script.
    EXPECT_NE(translatePattern("\\p{Greek}").pcre2Pattern, translatePattern("\\p{InGreek}").pcre2Pattern);
}

// The scripts and binary properties PCRE2 does not know match exactly what the Unicode
// Character Database lists for them.
TEST(RegexProperties, PropertiesFromTheTablesMatchTheirCodePoints) {
    struct Source {
        std::string file;
        size_t nameField;  // the field holding the property name; none for CompositionExclusions.txt
    };
    const std::vector<std::pair<std::string, Source>> properties = {
        {"Hyphen", {"PropList.txt", 1}},
        {"Other_Alphabetic", {"PropList.txt", 1}},
        {"Other_Math", {"PropList.txt", 1}},
        {"Other_Uppercase", {"PropList.txt", 1}},
        {"Other_Default_Ignorable_Code_Point", {"PropList.txt", 1}},
        {"Full_Composition_Exclusion", {"DerivedNormalizationProps.txt", 1}},
        {"Changes_When_NFKC_Casefolded", {"DerivedNormalizationProps.txt", 1}},
        {"Expands_On_NFD", {"DerivedNormalizationProps.txt", 1}},
        {"Composition_Exclusion", {"CompositionExclusions.txt", 0}},
        {"Kawi", {"Scripts.txt", 1}},
        {"Nag_Mundari", {"Scripts.txt", 1}},
    };
    for (const auto& [name, source] : properties) {
        std::set<char32_t> members;
        std::vector<std::pair<char32_t, char32_t>> ranges;
        for (const auto& f : ucdLines(source.file)) {
            // In a file with a name field, only two-field lines naming this property count, which
            // skips the wider mapping lines; in CompositionExclusions.txt each line is a bare code
            // point, so every line belongs.
            if (source.nameField != 0 && (f.size() != 2 || f[1] != name)) continue;
            const std::string& r = f[0];
            const char32_t first = static_cast<char32_t>(std::stoul(r.substr(0, r.find('.')), nullptr, 16));
            const char32_t last = static_cast<char32_t>(std::stoul(r.substr(r.rfind('.') + 1), nullptr, 16));
            ranges.push_back({first, last});
            // Each member is kept in a set, so a neighbour of one range that lies inside an
            // adjacent range counts as a member.
            for (char32_t c = first; c <= last; ++c) members.insert(c);
        }
        // GTEST_SKIP returns from the whole test, so the properties listed after a missing file
        // are not checked.
        if (ranges.empty()) GTEST_SKIP() << "no " << kUcd << source.file;
        for (auto [first, last] : ranges) {
            // The cast makes first - 1 at U+0000 wrap to 0xFFFFFFFF, which the next line's upper
            // bound then drops.
            for (char32_t c : {char32_t(first - 1), first, last, char32_t(last + 1)}) {
                if (c > 0x10FFFF || isSurrogate(c)) continue;
                const bool member = members.count(c) != 0;
                EXPECT_EQ(matches("\\p{" + name + "}", c), member) << name << " U+" << std::hex << uint32_t(c);
                EXPECT_EQ(matches("\\P{" + name + "}", c), !member) << name << " U+" << std::hex << uint32_t(c);
            }
        }
    }
}

}  // namespace
}  // namespace varnolt
