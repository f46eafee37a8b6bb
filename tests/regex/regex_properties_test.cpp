// \p{...} against the Unicode Character Database files the name tables were generated from.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "regex/regex.hpp"
#include "regex/regex_translate.hpp"
#include "text/utf8.hpp"

namespace varnolt {
namespace {

const std::string kUcd = "/usr/share/unicode/";

std::string utf8(char32_t c) {
    std::string s;
    appendUtf8(s, c);
    return s;
}

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// The ";"-separated fields of each data line of a UCD file.
std::vector<std::vector<std::string>> ucdLines(const std::string& file) {
    std::ifstream in(kUcd + file);
    std::vector<std::vector<std::string>> lines;
    for (std::string line; std::getline(in, line);) {
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string f; std::getline(parts, f, ';');) fields.push_back(trim(f));
        lines.push_back(fields);
    }
    return lines;
}

bool matches(const std::string& pattern, char32_t c) {
    std::string out;
    return regexReplace(pattern, utf8(c), "", out);
}

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

TEST(RegexProperties, EveryBlockCoversExactlyItsRange) {
    const auto blocks = ucdLines("Blocks.txt");
    if (blocks.empty()) GTEST_SKIP() << "no " << kUcd << "Blocks.txt";
    EXPECT_EQ(blocks.size(), 327u);
    for (const auto& b : blocks) {
        const std::string range = b[0];
        const char32_t first = static_cast<char32_t>(std::stoul(range.substr(0, range.find('.')), nullptr, 16));
        const char32_t last = static_cast<char32_t>(std::stoul(range.substr(range.rfind('.') + 1), nullptr, 16));
        const std::string in = "\\p{In" + b[1] + "}";
        const std::string notIn = "\\P{In" + b[1] + "}";
        for (const std::string& prefix : {std::string(), std::string("(?i)")}) {
            for (char32_t c : {first, last}) {
                if (isSurrogate(c)) continue;
                EXPECT_TRUE(matches(prefix + in, c)) << in << " U+" << std::hex << static_cast<uint32_t>(c);
                EXPECT_FALSE(matches(prefix + notIn, c)) << notIn << " U+" << std::hex << static_cast<uint32_t>(c);
            }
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
        if (f[0] != "gc" && f[0] != "sc") continue;
        for (size_t k = 1; k < f.size(); ++k) aliases.push_back({f[k], f[2]});
    }
    bool binary = false;
    std::ifstream in(kUcd + "PropertyAliases.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("# ") && line.ends_with("Properties")) binary = line == "# Binary Properties";
        if (!binary || line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string f; std::getline(parts, f, ';');) fields.push_back(trim(f));
        for (const std::string& f : fields) aliases.push_back({f, fields[1]});
    }
    if (aliases.empty()) GTEST_SKIP() << "no " << kUcd << "PropertyValueAliases.txt";
    EXPECT_GT(aliases.size(), 500u);
    for (const Alias& a : aliases) {
        std::string loose;  // "Uppercase_Letter" -> "uPPERCASE lETTER"
        for (char c : a.name) {
            loose += c == '_' ? ' ' : std::isupper(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : static_cast<char>(std::toupper(c));
        }
        const std::string expected = translatePattern("\\p{" + a.longName + "}").pcre2Pattern;
        EXPECT_EQ(translatePattern("\\p{" + a.name + "}").pcre2Pattern, expected) << a.name;
        EXPECT_EQ(translatePattern("\\p{" + loose + "}").pcre2Pattern, expected) << loose;
    }
}

}  // namespace
}  // namespace varnolt
