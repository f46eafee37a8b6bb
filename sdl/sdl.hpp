#pragma once
// The SDLang reader: parses one document, handed over whole as text, into a tree of tags under
// a document root. It reads no files; the path it is given only names the document in places
// and messages. Every failure is an SdlError whose message names the file, line and column:
// "path(line:col): Error: detail", lines and columns counted from 1, columns in characters
// (Unicode code points; a tab counts as one).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/failure.hpp"

namespace varnolt {

// A syntax error, a value of the wrong kind, or any other fault found at a place in a document.
class SdlError : public Failure {
public:
    SdlError(const std::string& path, size_t line, size_t column, const std::string& detail);

    size_t line() const noexcept { return line_; }
    size_t column() const noexcept { return column_; }
    const std::string& detail() const noexcept { return detail_; }

private:
    size_t line_;
    size_t column_;
    std::string detail_;
};

// A value asked for as a kind it does not hold.
class SdlTypeError : public SdlError {
public:
    using SdlError::SdlError;
};

// Where a tag, attribute or value begins. The path is shared by everything read from one file.
struct SdlPlace {
    std::shared_ptr<const std::string> path;
    size_t line = 0;
    size_t column = 0;
};

enum class SdlKind {
    String,     // "..." or `...`; text holds the characters, escapes resolved
    Character,  // 'x'; text holds the character's UTF-8 bytes
    Int32,      // integer
    Int64,      // integer
    Double,     // real
    Float,      // real, rounded to single precision
    Decimal,    // text holds the literal's sign and digits as written, without the suffix
    Boolean,    // integer is 1 for true and on, 0 for false and off
    Null,
    Date,       // date
    DateTime,   // date, time, and the zone when one is written
    Duration,   // duration
    Binary,     // text holds the decoded bytes
};

// "string", "int32", "date-time" ...
const char* sdlKindName(SdlKind kind) noexcept;

struct SdlDate {
    int64_t year = 0;  // negative for a year written with a leading "-"
    int month = 0;     // 1 to 12
    int day = 0;       // a day that exists in that month
};

struct SdlTimeOfDay {
    int hour = 0;  // 24-hour clock
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// [-][Nd:]hh:mm:ss[.fff], each part as written (no carry: 00:90:00 keeps 90 minutes).
struct SdlDuration {
    bool negative = false;
    int64_t days = 0;
    int64_t hours = 0;
    int64_t minutes = 0;
    int64_t seconds = 0;
    int milliseconds = 0;
};

struct SdlValue {
    SdlKind kind = SdlKind::Null;
    std::string text;
    int64_t integer = 0;
    double real = 0;
    SdlDate date;
    SdlTimeOfDay time;
    bool hasZone = false;  // a date-time without a zone is local, which is not UTC
    std::string zone;      // as written, without the leading "-": "UTC", "GMT+02:00", "America/Los_Angeles"
    SdlDuration duration;
    SdlPlace place;

    // The text of a string value; any other kind fails with an SdlTypeError at the value's
    // place: "value is an int32, not a string".
    const std::string& asText() const;
};

struct SdlAttribute {
    std::string nameSpace;  // empty when none
    std::string name;
    SdlValue value;
    SdlPlace place;
};

struct SdlTag {
    std::string nameSpace;  // empty when none
    std::string name;       // empty for an anonymous tag (a statement that begins with a value)
    std::vector<SdlValue> values;
    std::vector<SdlAttribute> attributes;  // all of them, duplicates included, in document order
    std::vector<SdlTag> children;
    SdlPlace place;  // of the name, or of the first value of an anonymous tag

    // The last attribute with this namespace and name, or null when there is none.
    const SdlAttribute* findAttribute(std::string_view nameSpace, std::string_view name) const noexcept;
};

// Blocks nested deeper than this are refused, so no input can exhaust the stack.
inline constexpr size_t kSdlMaxDepth = 256;

// Parses a document held in memory; `path` is used in messages exactly as given. The result is
// the document root: an anonymous tag whose children are the top-level tags.
SdlTag parseSdlText(std::string_view text, const std::string& path);

}  // namespace varnolt
