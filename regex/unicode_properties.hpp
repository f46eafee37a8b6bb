#pragma once
#include <optional>
#include <span>
#include <string_view>

namespace varnolt {

enum class UnicodePropertyKind {
    GeneralCategory,  // name: the short name ("Lu")
    Script,           // name: the long name ("Greek")
    Binary,           // name: the long name ("White_Space")
    Ranges,           // a script or binary property PCRE2 does not know: `ranges` holds it
    Block,            // name: the Blocks.txt name; first..last is its range
    Any,
    Ascii,
    Assigned,
};

struct CodePointRange {
    char32_t first;
    char32_t last;
};

struct UnicodeProperty {
    UnicodePropertyKind kind;
    std::string_view name;
    char32_t first = 0;
    char32_t last = 0;
    std::span<const CodePointRange> ranges = {};  // Ranges: ascending, neither touching nor overlapping
};

// Finds a property by any of its Unicode names, matched loosely: letter case, white space,
// "_" and "-" are ignored. A block is named by its name or an alias, with "In" before it or,
// where no category, script or property has that name, without. There is no "Is" prefix.
std::optional<UnicodeProperty> findUnicodeProperty(std::string_view name);

}  // namespace varnolt
