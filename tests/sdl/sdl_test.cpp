/*
 * Tests for the SDL reader: each test feeds text to parseSdlText and checks either the tag tree it
 * returns or the SdlError it throws. For trees, the two render overloads and renderDocument turn
 * values, tags and the root's children into one compact string, so each row can name its expected
 * tree on one line. For errors, the tests compare the full message, or its line, column and detail
 * separately. Further tests check the places kept on tags, values and attributes, asText refusing
 * non-strings, findAttribute on duplicates, the nesting limit, large input and byte-order marks.
 */
#include "sdl/sdl.hpp"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varnolt {
namespace {

// A value written the way the tables below expect it: strings in double quotes, characters
// in single quotes, numbers with their kind's suffix, dates as y/mm/dd, durations always with
// days, binary data as hexadecimal bytes in brackets.
std::string render(const SdlValue& v) {
    // One buffer serves the date, time, duration and binary branches; snprintf never writes past
    // its 128 bytes, and each branch copies the buffer out before the next call reuses it.
    char buf[128];
    // Every listed kind returns from its case; only a value outside the listed enumerators falls
    // through to the "?" after the switch.
    switch (v.kind) {
    // The text goes in unescaped, so a string holding a quote renders with bare inner quotes, as
    // in the raw string row's r["a\b "c""].
    case SdlKind::String: return "\"" + v.text + "\"";
    case SdlKind::Character: return "'" + v.text + "'";
    // Int32 and Int64 share the integer field; only the suffix tells them apart, so the input 7l
    // renders as 7L.
    case SdlKind::Int32: return std::to_string(v.integer);
    case SdlKind::Int64: return std::to_string(v.integer) + "L";
    case SdlKind::Double:
    case SdlKind::Float: {
        // A stream's default formatting prints .5 as 0.5 and 7.0 as 7, so the rows expect 0.5d and
        // 7d; a negative zero prints as -0, hence the expected -0f.
        std::ostringstream out;
        out << v.real << (v.kind == SdlKind::Double ? "d" : "f");
        return out.str();
    }
    // A decimal keeps its digits as text, so a value longer than any double round-trips exactly;
    // the suffix is always written in lowercase, so 1.5BD renders as 1.5bd.
    case SdlKind::Decimal: return v.text + "bd";
    case SdlKind::Boolean: return v.integer != 0 ? "true" : "false";
    case SdlKind::Null: return "null";
    case SdlKind::Date:
    case SdlKind::DateTime: {
        // Month and day are zero-padded and the year is not, so 2013/2/5 renders as 2013/02/05 and
        // year -44 as -44/03/15; the year is cast so that %lld matches whatever integer type it
        // has.
        std::snprintf(buf, sizeof buf, "%lld/%02d/%02d", static_cast<long long>(v.date.year), v.date.month,
                      v.date.day);
        std::string out = buf;
        // A date-time always shows seconds and three fraction digits: 14:30 becomes 14:30:00.000,
        // and 12:30:00.5, stored as 500 milliseconds, becomes 12:30:00.500.
        if (v.kind == SdlKind::DateTime) {
            std::snprintf(buf, sizeof buf, " %02d:%02d:%02d.%03d", v.time.hour, v.time.minute, v.time.second,
                          v.time.millisecond);
            out += buf;
            // The zone is printed after a '-' only when one was read, so 12:30:00-UTC renders its
            // zone and a bare 12:30 does not.
            if (v.hasZone) out += "-" + v.zone;
        }
        return out;
    }
    case SdlKind::Duration: {
        const SdlDuration& d = v.duration;
        // Days always show and the sign stands apart from the fields. So -00:30:00 renders as
        // -0d:00:30:00.000, and a field past its usual range is kept as is: 00:90:00 renders as
        // 0d:00:90:00.000.
        std::snprintf(buf, sizeof buf, "%s%lldd:%02lld:%02lld:%02lld.%03d", d.negative ? "-" : "",
                      static_cast<long long>(d.days), static_cast<long long>(d.hours),
                      static_cast<long long>(d.minutes), static_cast<long long>(d.seconds), d.milliseconds);
        return buf;
    }
    case SdlKind::Binary: {
        std::string out = "[";
        // Iterating as unsigned char keeps bytes above 0x7f positive, so each byte prints as
        // exactly two lowercase hex digits (0x4d gives "4d") rather than a sign-extended run of
        // f's.
        for (const unsigned char c : v.text) {
            std::snprintf(buf, sizeof buf, "%02x", c);
            out += buf;
        }
        return out + "]";
    }
    }
    // Also needed because the compiler cannot prove every path through the switch returns.
    return "?";
}

// ns:name[values]{attributes}(children), each part only when it is not empty.
std::string render(const SdlTag& tag) {
    // The namespace and ':' are written only when the tag has a namespace, so "ns : tag" and
    // "ns:tag" both render as ns:tag.
    std::string out = tag.nameSpace.empty() ? tag.name : tag.nameSpace + ":" + tag.name;
    // Writes open, the n items separated by ", ", then close. With n == 0 it writes nothing at
    // all, which is why an empty block ("a {;}") renders as just a. The item callback is generic,
    // so one helper serves values, attributes and children.
    auto list = [&out](char open, char close, size_t n, auto&& item) {
        if (n == 0) return;
        out += open;
        // The condition yields a const char*, and adding a std::string to it builds a new string,
        // so no separator goes before the first item.
        for (size_t i = 0; i < n; ++i) out += (i ? ", " : "") + item(i);
        out += close;
    };
    list('[', ']', tag.values.size(), [&](size_t i) { return render(tag.values[i]); });
    list('{', '}', tag.attributes.size(), [&](size_t i) {
        const SdlAttribute& a = tag.attributes[i];
        // Attribute namespaces are shown the same way as tag namespaces: "ns:attr=2" renders as
        // ns:attr=2, and an attribute without one renders as k=1.
        return (a.nameSpace.empty() ? "" : a.nameSpace + ":") + a.name + "=" + render(a.value);
    });
    // Children render recursively, so nested blocks such as "a { b { c } d }" come out as a(b(c),
    // d).
    list('(', ')', tag.children.size(), [&](size_t i) { return render(tag.children[i]); });
    return out;
}

// The root is the reader's container and is never rendered itself; its children are joined by " |
// ", so "a; b;; c" gives a | b | c.
std::string renderDocument(const SdlTag& root) {
    std::string out;
    for (size_t i = 0; i < root.children.size(); ++i) out += (i ? " | " : "") + render(root.children[i]);
    return out;
}

// One input that must parse, with the tree it must render to; name labels the row in failure
// reports.
struct ValidCase {
    const char* name;
    std::string input;
    std::string tree;  // the top-level tags, " | " between them
};

// Each input is parsed with the path "t.sdl" and compared against its expected rendered tree.
TEST(SdlReader, ReadsValidDocuments) {
    const std::vector<ValidCase> cases = {
        // The reference list of valid inputs.
        {"anonymous string", "\"hi\"", "[\"hi\"]"},
        {"anonymous keyword", "on", "[true]"},
        {"literal right after a name", "title\"Hi\"", "title[\"Hi\"]"},
        {"block with empty statements", "a {; b; c 1; }", "a(b, c[1])"},
        {"empty block", "a {;}", "a"},
        {"semicolons", "a; b;; c", "a | b | c"},
        {"continuation over a blank line", "a \\\n\n  1 2", "a[1, 2]"},
        {"continuation before a block", "a \\\n{\nb\n}", "a(b)"},
        {"line end inside a block comment", "a 1 /* x\ny */ 2", "a[1, 2]"},
        {"hash comment ends the line", "a 1 # c\nb 2", "a[1] | b[2]"},
        {"dashes inside a name and as a comment", "foo--bar 1 -- note", "foo--bar[1]"},
        {"number kinds", "n -5 .5 007 7F 7d 7bd 7l", "n[-5, 0.5d, 7, 7f, 7d, 7bd, 7L]"},
        {"string continuation", "s \"x \\\n    y\"", "s[\"x y\"]"},
        {"raw string", "r `a\\b \"c\"`", "r[\"a\\b \"c\"\"]"},
        {"date-time without seconds", "d 2005/12/05 14:30", "d[2005/12/05 14:30:00.000]"},
        {"date and int", "d 2005/12/05 7", "d[2005/12/05, 7]"},
        {"durations", "t -00:30:00 1d:00:00:00 00:90:00",
         "t[-0d:00:30:00.000, 1d:00:00:00.000, 0d:00:90:00.000]"},
        {"binary over lines", "b [\naGVs bG8=\n]", "b[[68656c6c6f]]"},
        {"empty string and binary", "e \"\" []", "e[\"\", []]"},
        {"duplicate attributes", "a x=1 x=2 k = on", "a{x=1, x=2, k=true}"},
        {"anonymous tag with attribute and block", "\"v\" k=1 {\nm\n}", "[\"v\"]{k=1}(m)"},
        {"keyword prefix is a name", "nullable on", "nullable[true]"},
        {"unicode name", "日本語 1", "日本語[1]"},
        {"name with . - $", "a.b-c$ 1", "a.b-c$[1]"},

        // Lexical details.
        {"UTF-8 byte-order mark skipped", "\xEF\xBB\xBF" "a 1", "a[1]"},
        {"CRLF and lone CR end lines", "a 1\r\nb 2\rc 3", "a[1] | b[2] | c[3]"},
        {"blank lines and indentation", "\n\n\t  a 1\n   \n", "a[1]"},
        {"other white space separates", "a\xC2\xA0" "1\xE3\x80\x80" "2\x0B" "3\x0C", "a[1, 2, 3]"},
        {"slash comment", "a 1 // c\nb", "a[1] | b"},
        {"comment right after a number", "a 1// c", "a[1]"},
        {"block comment between name and value", "a/*c*/1", "a[1]"},
        {"comment markers inside literals", "a \"# // -- /*\" `*/`", "a[\"# // -- /*\", \"*/\"]"},
        {"keywords", "k true false on off null", "k[true, false, true, false, null]"},
        {"case counts in keywords", "TRUE 1", "TRUE[1]"},
        {"keyword-like name", "true-ish 1", "true-ish[1]"},
        {"namespaces", "ns:tag 1 ns:attr=2", "ns:tag[1]{ns:attr=2}"},
        {"namespace with blanks around ':'", "ns : tag", "ns:tag"},
        {"blanks around '='", "a k =  1", "a{k=1}"},
        {"underscore start", "_a 1", "_a[1]"},
        {"nested blocks", "a {\n b {\n  c\n }\n d\n}\ne", "a(b(c), d) | e"},
        {"close brace then semicolon", "a {\n}; b", "a | b"},

        // Strings and characters.
        {"escapes", "s \"\\\\ \\\" \\n \\r \\t\"", "s[\"\\ \" \n \r \t\"]"},
        {"tab and quote marks kept", "s \"a\tb'c\"", "s[\"a\tb'c\"]"},
        {"continuation keeps the blanks before the backslash", "s \"ab \\\n  cd\"", "s[\"ab cd\"]"},
        {"continuation drops blank lines", "s \"ab\\  \r\n\r\n   cd\"", "s[\"abcd\"]"},
        {"raw string keeps line ends as written", "r `a\r\n  b\rc`", "r[\"a\r\n  b\rc\"]"},
        {"characters", "c 'x' '\"' '\\'' '\\\\' '\\n' '\\t' '\\r' 'é' '日'",
         "c['x', '\"', ''', '\\', '\n', '\t', '\r', 'é', '日']"},

        // Numbers.
        {"int32 limits", "n 2147483647 -2147483648", "n[2147483647, -2147483648]"},
        {"int64 limits", "n 9223372036854775807L -9223372036854775808l",
         "n[9223372036854775807L, -9223372036854775808L]"},
        {"leading zeros are decimal", "n 0010 -007L", "n[10, -7L]"},
        {"double forms", "n 1.5 -.5 1.5d 1.5D 7d", "n[1.5d, -0.5d, 1.5d, 1.5d, 7d]"},
        {"float forms", "n 1.5f 1.5F 7F", "n[1.5f, 1.5f, 7f]"},
        {"reals too small for their kind are zero",
         "n 0." + std::string(400, '0') + "1 -." + std::string(60, '0') + "1f", "n[0d, -0f]"},
        {"decimal keeps its digits", "n 1.5BD 7bd -3.14159265358979323846264338327950288bD",
         "n[1.5bd, 7bd, -3.14159265358979323846264338327950288bd]"},

        // Dates, date-times, durations.
        {"short date parts", "d 2013/2/5", "d[2013/02/05]"},
        {"negative year", "d -44/3/15", "d[-44/03/15]"},
        {"leap day", "d 2000/02/29 2024/2/29", "d[2000/02/29, 2024/02/29]"},
        {"date-time with seconds and fraction", "d 2005/12/05 12:30:00.5", "d[2005/12/05 12:30:00.500]"},
        {"date-time zones",
         "d 2005/12/05 12:30:00-UTC 2005/12/05 1:02-GMT+02:00 2005/12/05 1:02:03.123-America/Los_Angeles",
         "d[2005/12/05 12:30:00.000-UTC, 2005/12/05 01:02:00.000-GMT+02:00, "
         "2005/12/05 01:02:03.123-America/Los_Angeles]"},
        {"unknown zone kept", "d 2005/12/05 12:30:00-XYZ-05:30", "d[2005/12/05 12:30:00.000-XYZ-05:30]"},
        {"tabs between date and time", "d 2005/12/05\t \t12:30", "d[2005/12/05 12:30:00.000]"},
        {"date then day span is two values", "d 2005/12/05 2d:01:00:00",
         "d[2005/12/05, 2d:01:00:00.000]"},
        {"date then negative span is two values", "d 2005/12/05 -01:00:00", "d[2005/12/05, -0d:01:00:00.000]"},
        {"date at the end of a line", "d 2005/12/05\n12:00:00", "d[2005/12/05] | [0d:12:00:00.000]"},
        {"time on the date's logical line", "d 2005/12/05 \\\n\n  14:30 2005/12/05\\\n\\\n1:02:03-UTC",
         "d[2005/12/05 14:30:00.000, 2005/12/05 01:02:03.000-UTC]"},
        {"continuation after a date, then no time", "d 2005/12/05 \\\n  7 2005/12/05 \\\n 2d:01:00:00",
         "d[2005/12/05, 7, 2005/12/05, 2d:01:00:00.000]"},
        {"duration fraction", "t 00:00:01.25 -1d:02:03:04.007", "t[0d:00:00:01.250, -1d:02:03:04.007]"},

        // Attributes.
        {"attribute values of every kind", "a s=\"x\" c='y' d=2005/12/05 12:00 t=01:00:00 b=[AA==] n=null",
         "a{s=\"x\", c='y', d=2005/12/05 12:00:00.000, t=0d:01:00:00.000, b=[00], n=null}"},
        {"binary padding", "b [TWE=] [TQ==] [TWFu]", "b[[4d61], [4d], [4d616e]]"},
    };
    for (const ValidCase& c : cases) {
        // Labels every failure inside this iteration with the row's name, since many rows share
        // the same expected pattern.
        SCOPED_TRACE(c.name);
        // Catching here turns a throw into a failure of this row alone, so the remaining rows
        // still run and report.
        try {
            EXPECT_EQ(renderDocument(parseSdlText(c.input, "t.sdl")), c.tree);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "failed: " << e.what();
        }
    }
}

// An input that must be refused, with the 1-based line and column of the fault and the message
// without its location.
struct ErrorCase {
    std::string input;
    size_t line;
    size_t column;
    std::string detail;
};

// The path "dir/t.sdl" holds a directory part, to check that the message shows the path exactly as
// given.
TEST(SdlReader, RefusesInvalidDocumentsAtTheFaultsPlace) {
    const std::vector<ErrorCase> cases = {
        // The reference list of inputs that must fail, in its order.
        {"a { b }", 1, 5, "expected a line end after '{', found 'b'"},
        {"a {}", 1, 4, "expected a line end after '{', found '}'"},
        {"a\n{\n}", 2, 1, "'{' must stand on the line of its tag"},
        {"a {\nb }", 2, 3, "unexpected '}'"},
        {"a {\n} b", 2, 3, "expected a line end after '}', found 'b'"},
        {"a {\nb", 2, 2, "end of the file inside the block opened at 1:3"},
        {"}", 1, 1, "'}' without a matching '{'"},
        {"a=1", 1, 2, "unexpected '='"},
        {"a x=1 \"v\"", 1, 7, "a tag's values must come before its attributes"},
        {"a x", 1, 4, "expected '=' after the attribute name 'x', found the end of the file"},
        {"a x=y", 1, 5, "expected a literal as the value of attribute 'x', found 'y'"},
        {":a 1", 1, 1, "unexpected ':' at the start of a tag"},
        {"a:b:c 1", 1, 4, "unexpected ':'"},
        {"a 1, 2", 1, 4, "unexpected character ','"},
        {"a \"x\ny\"", 1, 5, "line end inside a \"...\" string (end the line with '\\' to continue it)"},
        {"a \"\\q\"", 1, 4, "unknown escape in a string: '\\' followed by 'q'"},
        {"a \"x \\ y\"", 1, 6, "only a line end may follow '\\' and blanks in a string"},
        {"a 2147483648", 1, 3, "2147483648 is out of range for an int32"},
        {"a 1e5", 1, 4, "unexpected 'e' right after a literal"},
        {"a 0x1F", 1, 4, "unexpected 'x' right after a literal"},
        {"a 1_000", 1, 4, "unexpected '_' right after a literal"},
        {"a +5", 1, 3, "unexpected character '+'"},
        {"a 5x", 1, 4, "unexpected 'x' right after a literal"},
        {"a 1.5L", 1, 6, "unexpected 'L' right after a literal"},
        {"a 5.", 1, 4, "a '.' in a number must be followed by a digit"},
        {"a ''", 1, 3, "empty character literal ''"},
        {"a 'ab'", 1, 3, "a character literal holds exactly one character"},
        {"a [abc]", 1, 3, "base64 data whose length is not a multiple of 4"},
        {"a 2005/12/05 12:00:00+02:00", 1, 22, "unexpected character '+'"},
        {"a 2D:01:00:00", 1, 4, "the day marker of a duration is a lowercase 'd'"},
        {"a 12:30", 1, 3, "a duration is written [-][days d:]hh:mm:ss[.fff]"},
        {"a null=1", 1, 7, "unexpected '='"},
        {"/* a /* b */ c */", 1, 16, "unexpected character '*'"},
        {"a 1 \\ 2", 1, 5, "line continuation '\\' must be the last thing on its line"},

        // Statements and names.
        {"{", 1, 1, "'{' must stand on the line of its tag"},
        {"=1", 1, 1, "unexpected '=' at the start of a tag"},
        {"a {", 1, 4, "end of the file inside the block opened at 1:3"},
        {"a {\n}}", 2, 2, "expected a line end after '}', found '}'"},
        {"a:", 1, 3, "expected a name after 'a:', found the end of the file"},
        {"a x=", 1, 5, "expected a literal as the value of attribute 'x', found the end of the file"},
        {"a x=\n", 1, 5, "expected a literal as the value of attribute 'x', found the line end"},
        {"a x=2005/12/05 2d:01:00:00", 1, 16, "a tag's values must come before its attributes"},
        {"1a 2", 1, 2, "unexpected 'a' right after a literal"},
        {"-a", 1, 1, "unexpected character '-'"},
        {"a -", 1, 3, "unexpected character '-'"},
        {"a 1 /", 1, 5, "unexpected character '/'"},
        {"a,b", 1, 2, "unexpected character ','"},
        {"a \x01", 1, 3, "unexpected character U+0001"},
        {std::string("a \0", 3), 1, 3, "unexpected character U+0000"},
        {"a \xE2\x80\xA8 1", 1, 3, "unexpected character U+2028"},
        {"é\xCC\x81 1", 1, 2, "unexpected character U+0301"},  // a combining mark is not a letter
        {"$a 1", 1, 1, "unexpected character '$'"},

        // Comments and continuations.
        {"a /* never closed", 1, 3, "'/*' comment without its closing '*/'"},
        {"a \\", 1, 3, "line continuation '\\' at the end of the file"},
        {"a \\\n  \n", 1, 3, "line continuation '\\' at the end of the file"},
        {"a \\ // note\n1", 1, 3, "line continuation '\\' must be the last thing on its line"},

        // Literals.
        {"a \"open", 1, 3, "string without its closing '\"'"},
        {"a `open\nstill", 1, 3, "string without its closing '`'"},
        {"a \"\\u0041\"", 1, 4, "unknown escape in a string: '\\' followed by 'u'"},
        {"a \"\\'\"", 1, 4, "unknown escape in a string: '\\' followed by '''"},
        {"a \"\\0\"", 1, 4, "unknown escape in a string: '\\' followed by '0'"},
        {"a '\\\"'", 1, 3, "unknown escape in a character literal: '\\' followed by '\"'"},
        {"a '\n'", 1, 3, "line end inside a character literal"},
        {"a 'x", 1, 3, "a character literal holds exactly one character"},
        {"a [AA-A]", 1, 6, "unexpected '-' in base64 data"},
        {"a [AA_A]", 1, 6, "unexpected '_' in base64 data"},
        {"a [AA==AAAA]", 1, 3, "misplaced '=' in base64 data"},
        {"a [A=AA]", 1, 3, "misplaced '=' in base64 data"},
        {"a [AAAA", 1, 3, "binary literal without its closing ']'"},
        {"a [AA/* c */AA]", 1, 7, "unexpected '*' in base64 data"},
        {"a -2147483649", 1, 3, "-2147483649 is out of range for an int32"},
        {"a 9223372036854775808L", 1, 3, "9223372036854775808 is out of range for an int64"},
        {"a 1.2.3", 1, 6, "unexpected '.' right after a literal"},
        {"a 1.2BDF", 1, 8, "unexpected 'F' right after a literal"},
        {"a 1-2", 1, 4, "unexpected '-' right after a literal"},
        {"a 7b", 1, 4, "unexpected 'b' right after a literal"},
        {"a 2005/13/01", 1, 3, "the date has no month 13"},
        {"a 2005/0/01", 1, 3, "the date has no month 0"},
        {"a 2005/02/29", 1, 3, "the date has no day 29 in its month"},
        {"a 2005/04/31", 1, 3, "the date has no day 31 in its month"},
        {"a 2005/12/05x", 1, 13, "unexpected 'x' right after a literal"},
        {"a 2005/12", 1, 10, "a date is written year/month/day"},
        {"a 2015-12-06", 1, 7, "unexpected '-' right after a literal"},
        {"a 2005/12/05 07:53.123", 1, 19, "a fraction of a second needs the seconds: hh:mm:ss.fff"},
        {"a 2005/12/05 07:53:00.1234", 1, 23, "a fraction of a second has at most three digits"},
        {"a 2005/12/05 24:00", 1, 14, "not a time of day on a 24-hour clock"},
        {"a 2005/12/05 12:60", 1, 14, "not a time of day on a 24-hour clock"},
        {"a 2005/12/05 12:00:00Z", 1, 22, "unexpected 'Z' right after a literal"},
        {"a 2005/12/05 12:00:00-5", 1, 22, "unexpected '-' right after a literal"},
        {"a 2005/12/05 12:", 1, 17, "a time is written hh:mm[:ss[.fff]]"},
        {"a 12:30:00-UTC", 1, 11, "unexpected '-' right after a literal"},
        {"a 01:00:00.1234", 1, 12, "a fraction of a second has at most three digits"},
        {"a 1d:02", 1, 3, "a duration is written [days d:]hh:mm:ss"},
        {"a 1d:02:03", 1, 3, "a duration is written [-][days d:]hh:mm:ss[.fff]"},

        // Encodings.
        {"\xFE\xFF\0a", 1, 1, "SDL spec only supports UTF-8, not UTF-16 or UTF-32"},
        {"\xFF\xFE" "a\0", 1, 1, "SDL spec only supports UTF-8, not UTF-16 or UTF-32"},
        {std::string("\0\0\xFE\xFF", 4), 1, 1, "SDL spec only supports UTF-8, not UTF-16 or UTF-32"},
        {std::string("\xFF\xFE\0\0", 4), 1, 1, "SDL spec only supports UTF-8, not UTF-16 or UTF-32"},
        {"a 1\nb \"x\xC3\x28\"", 2, 5, "Invalid UTF-8 sequence"},
        {"\xEF\xBB\xBF" "é \xE2\x82", 1, 3, "Invalid UTF-8 sequence"},
        {"a \xED\xA0\x80", 1, 3, "Invalid UTF-8 sequence"},  // a surrogate
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.input);
        try {
            // Reaching the next line means the input was accepted; the rendered tree shows what
            // the reader made of it. Exceptions other than SdlError are not caught here.
            const SdlTag root = parseSdlText(c.input, "dir/t.sdl");
            ADD_FAILURE() << "parsed as: " << renderDocument(root);
        } catch (const SdlError& e) {
            // what() must be exactly "path(line:column): Error: " followed by the detail, and
            // detail() must be the bare detail.
            EXPECT_EQ(e.what(), "dir/t.sdl(" + std::to_string(c.line) + ":" + std::to_string(c.column) +
                                    "): Error: " + c.detail);
            EXPECT_EQ(e.detail(), c.detail);
        }
    }
}

// Lines from every kind of line end, and columns in characters rather than bytes.
TEST(SdlReader, CountsLinesAndCharacterColumns) {
    // Lines by LF, CRLF and lone CR alike; columns in characters, a tab counting as one; the
    // lines of comments, raw strings, binary data and continuations are counted too.
    const std::vector<ErrorCase> cases = {
        {"a 1\r\nb 2\rc 3\n\td ,", 4, 4, "unexpected character ','"},
        {"/*\n\n*/ é日\xF0\x9F\x98\x80 ,", 3, 6, "unexpected character U+1F600"},
        {"r `\n\r\n` ,", 3, 3, "unexpected character ','"},
        {"b [\nAAAA\n] ,", 3, 3, "unexpected character ','"},
        {"s \"a\\\n\n  b\" ,", 3, 6, "unexpected character ','"},
        {"\xEF\xBB\xBF,", 1, 1, "unexpected character ','"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.input);
        try {
            parseSdlText(c.input, "t.sdl");
            ADD_FAILURE() << "parsed";
        } catch (const SdlError& e) {
            // Checks the accessors one by one rather than the composed what() string.
            EXPECT_EQ(e.line(), c.line);
            EXPECT_EQ(e.column(), c.column);
            EXPECT_EQ(e.detail(), c.detail);
        }
    }
}

TEST(SdlReader, KeepsPlacesOfTagsValuesAndAttributes) {
    const SdlTag root = parseSdlText("a {\n  \"x\" 12 k=1\n}\n日 b=2", "t.sdl");
    ASSERT_EQ(root.children.size(), 2u);
    const SdlTag& a = root.children[0];
    EXPECT_EQ(a.place.line, 1u);
    EXPECT_EQ(a.place.column, 1u);
    ASSERT_EQ(a.children.size(), 1u);
    const SdlTag& anonymous = a.children[0];
    EXPECT_EQ(anonymous.place.line, 2u);
    EXPECT_EQ(anonymous.place.column, 3u);
    EXPECT_EQ(anonymous.values[1].place.column, 7u);
    EXPECT_EQ(anonymous.attributes[0].place.column, 10u);
    EXPECT_EQ(anonymous.attributes[0].value.place.column, 12u);
    // Places hold a pointer to the path, which must point to the string given to the parser.
    EXPECT_EQ(*anonymous.values[1].place.path, "t.sdl");
    EXPECT_EQ(root.children[1].attributes[0].place.line, 4u);
    EXPECT_EQ(root.children[1].attributes[0].place.column, 3u);
}

TEST(SdlReader, ReadsStringsAsTextAndRefusesEveryOtherKind) {
    // "2005/12/05 12:00" on one line forms a single date-time, which is why the fourteen values
    // below include one date and one date-time.
    const SdlTag root = parseSdlText(
        "v \"s\" `r` 'c' 1 2L 1.5 1.5f 1.5bd true null 2005/12/05 2005/12/05 12:00 01:00:00 [AA==]", "rules/x.sdl");
    const auto& values = root.children.at(0).values;
    ASSERT_EQ(values.size(), 14u);
    EXPECT_EQ(values[0].asText(), "s");
    EXPECT_EQ(values[1].asText(), "r");
    // Each pair gives the column where a refused value starts and the kind named in the message.
    // The entry at i belongs to values[i + 2], because the first two values are the strings that
    // asText accepts.
    const std::vector<std::pair<size_t, std::string>> refused = {
        {11, "a character"}, {15, "an int32"},  {17, "an int64"},   {20, "a double"},
        {24, "a float"},     {29, "a decimal"}, {35, "a boolean"},  {40, "null"},
        {45, "a date"},      {56, "a date-time"}, {73, "a duration"}, {82, "binary data"},
    };
    for (size_t i = 0; i < refused.size(); ++i) {
        const SdlValue& v = values[i + 2];
        try {
            v.asText();
            ADD_FAILURE() << "read as text: " << sdlKindName(v.kind);
        } catch (const SdlTypeError& e) {
            // The type error reports the value's own place, so the message carries the path and
            // the value's column just as a parse error would.
            EXPECT_EQ(std::string(e.what()), "rules/x.sdl(1:" + std::to_string(refused[i].first) +
                                                 "): Error: value is " + refused[i].second + ", not a string");
        }
    }
}

TEST(SdlReader, FindsTheLastOfDuplicateAttributes) {
    // Two attributes share namespace "" and name x, and a third differs only by namespace.
    const SdlTag root = parseSdlText("a x=1 ns:x=2 x=3 y=4", "t.sdl");
    const SdlTag& a = root.children.at(0);
    // Asserting first stops the test before the next line could dereference a null pointer.
    ASSERT_NE(a.findAttribute("", "x"), nullptr);
    // Of the two plain x attributes, the later one (3) is expected; ns:x=2 is told apart by its
    // namespace.
    EXPECT_EQ(a.findAttribute("", "x")->value.integer, 3);
    EXPECT_EQ(a.findAttribute("ns", "x")->value.integer, 2);
    EXPECT_EQ(a.findAttribute("", "z"), nullptr);
}

TEST(SdlReader, LimitsBlockDepthWithoutExhaustingTheStack) {
    // Builds depth lines of "a {" and then as many "}" lines, so the n-th '{' stands at line n,
    // column 3.
    auto nested = [](size_t depth) {
        std::string text;
        for (size_t i = 0; i < depth; ++i) text += "a {\n";
        for (size_t i = 0; i < depth; ++i) text += "}\n";
        return text;
    };
    SdlTag root = parseSdlText(nested(kSdlMaxDepth), "t.sdl");
    size_t depth = 0;
    // Walks down first children from the root, which is not itself a block; the count equals the
    // number of nested tags.
    for (const SdlTag* t = &root; !t->children.empty(); t = &t->children[0]) ++depth;
    EXPECT_EQ(depth, kSdlMaxDepth);

    // One past the limit, far past it and very far past it must all fail at the same '{'. That
    // shows the refusal comes at the first block beyond the limit, before the deeper text is read.
    for (const size_t deep : {kSdlMaxDepth + 1, size_t{1000}, size_t{200000}}) {
        try {
            parseSdlText(nested(deep), "t.sdl");
            ADD_FAILURE() << deep << " blocks deep parsed";
        } catch (const SdlError& e) {
            EXPECT_EQ(e.line(), kSdlMaxDepth + 1);
            EXPECT_EQ(e.column(), 3u);
            // The detail text holds the number 256, so this expectation holds only while
            // kSdlMaxDepth is 256.
            EXPECT_EQ(e.detail(), "blocks nested more than 256 deep");
        }
    }
}

TEST(SdlReader, ReadsLargeDocuments) {
    // Thousands of rules and one very long line: every value must be read, none lost.
    std::string text = "ruleset {\n";
    for (int i = 0; i < 20000; ++i) text += "  regex \"p" + std::to_string(i) + "\" `r` k=1 // note\n";
    text += "}\nline";
    // Each value adds four characters: a blank, a quote, é and a quote. After "line" the first
    // value starts at column 6, and value j at 6 + 4 * j, with é counted as one column though it
    // is two bytes.
    for (int i = 0; i < 20000; ++i) text += " \"é\"";
    const SdlTag root = parseSdlText(text, "t.sdl");
    ASSERT_EQ(root.children.size(), 2u);
    ASSERT_EQ(root.children[0].children.size(), 20000u);
    EXPECT_EQ(root.children[0].children[19999].values[0].asText(), "p19999");
    EXPECT_EQ(root.children[0].children[19999].place.line, 20001u);
    EXPECT_EQ(root.children[1].values.size(), 20000u);
    EXPECT_EQ(root.children[1].values[19999].place.column, 6u + 4u * 19999u);
}

TEST(SdlReader, ReadsADocumentAsAFileHoldsIt) {
    // A file's bytes as they are: a UTF-8 byte-order mark is skipped, a UTF-16 one refused,
    // and the path is used in places and messages exactly as given.
    const std::string path = "rules/./ok.sdl";
    const SdlTag root = parseSdlText("\xEF\xBB\xBF" "ruleset {\n  replace \"a\" \"b\"\n}\n", path);
    EXPECT_EQ(renderDocument(root), "ruleset(replace[\"a\", \"b\"])");
    EXPECT_EQ(*root.children[0].place.path, path);

    try {
        // The length 4 is given explicitly because the trailing '\0' would end a C string literal
        // early and drop that byte.
        parseSdlText(std::string("\xFF\xFE" "a\0", 4), path);
        ADD_FAILURE() << "a UTF-16 document was read";
    } catch (const SdlError& e) {
        // The UTF-16 refusal is reported at 1:1, the byte-order mark's own place.
        EXPECT_EQ(std::string(e.what()), path + "(1:1): Error: SDL spec only supports UTF-8, not UTF-16 or UTF-32");
    }
}

}  // namespace
}  // namespace varnolt
