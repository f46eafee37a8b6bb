/*
 * Builds the located error message, names each value kind for messages, and gives the two typed
 * accessors a value and a tag need. asText() rejects anything but a string with a message naming
 * the value's kind and place. findAttribute() searches the attributes by namespace and name.
 */
#include <string>

#include "sdl/sdl.hpp"

namespace varnolt {

SdlError::SdlError(const std::string& path, size_t line, size_t column, const std::string& detail)
    : Failure(path + "(" + std::to_string(line) + ":" + std::to_string(column) + "): Error: " + detail),
      line_(line),
      column_(column),
      detail_(detail) {}

const char* sdlKindName(SdlKind kind) noexcept {
    switch (kind) {
    case SdlKind::String: return "string";
    case SdlKind::Character: return "character";
    case SdlKind::Int32: return "int32";
    case SdlKind::Int64: return "int64";
    case SdlKind::Double: return "double";
    case SdlKind::Float: return "float";
    case SdlKind::Decimal: return "decimal";
    case SdlKind::Boolean: return "boolean";
    case SdlKind::Null: return "null";
    case SdlKind::Date: return "date";
    case SdlKind::DateTime: return "date-time";
    case SdlKind::Duration: return "duration";
    case SdlKind::Binary: return "binary";
    }
    // Reached only for a kind that none of the cases above names.
    return "value";
}

namespace {

// "an int32", "a date", "null", "binary data": the kind as the end of "value is ...".
std::string withArticle(SdlKind kind) {
    // The kind names of Int32 and Int64 begin with a vowel, so they take "an". Null and Binary
    // read without an article.
    switch (kind) {
    case SdlKind::Null: return "null";
    case SdlKind::Binary: return "binary data";
    case SdlKind::Int32:
    case SdlKind::Int64: return std::string("an ") + sdlKindName(kind);
    default: return std::string("a ") + sdlKindName(kind);
    }
}

}  // namespace

const std::string& SdlValue::asText() const {
    if (kind != SdlKind::String) {
        // For example, "value is an int32, not a string". The path is empty when the place has
        // none.
        throw SdlTypeError(place.path ? *place.path : std::string(), place.line, place.column,
                           "value is " + withArticle(kind) + ", not a string");
    }
    return text;
}

const SdlAttribute* SdlTag::findAttribute(std::string_view ns, std::string_view attributeName) const noexcept {
    // Searching from the back returns the last attribute with that namespace and name, so a
    // repeated attribute's later value wins. An empty ns matches only attributes without a
    // namespace.
    for (auto it = attributes.rbegin(); it != attributes.rend(); ++it) {
        if (it->nameSpace == ns && it->name == attributeName) return &*it;
    }
    return nullptr;
}

}  // namespace varnolt
