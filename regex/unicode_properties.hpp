#pragma once
#include <optional>
#include <string_view>

namespace varnolt {

enum class UnicodePropertyKind {
    GeneralCategory,  // name: the short name ("Lu")
    Script,           // name: the long name ("Greek")
    Binary,           // name: the long name ("White_Space")
    Block,            // name: the Blocks.txt name; first..last is its range
    Any,
    Ascii,
    Assigned,
};

struct UnicodeProperty {
    UnicodePropertyKind kind;
    std::string_view name;
    char32_t first = 0;
    char32_t last = 0;
};

// Finds a property by any of its Unicode names, matched loosely: letter case, white space,
// "_" and "-" are ignored. Blocks are named "In" and the block's name ("InBasic Latin").
// There is no "Is" prefix.
std::optional<UnicodeProperty> findUnicodeProperty(std::string_view name);

}  // namespace varnolt
