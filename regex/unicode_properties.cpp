/*
 * Resolves a Unicode property name to its description. It turns the name into a loose key and
 * binary-searches two tables built from included data: properties first, then blocks, so a
 * property wins when both share a key. A property of kind Ranges also gets its code point ranges.
 * These come from a linear search of kRangeSets by the property's name and are a slice of the one
 * shared kRanges array.
 */
#include "regex/unicode_properties.hpp"

#include <algorithm>
#include <iterator>
#include <string>

namespace varnolt {
namespace {

struct NamedProperty {
    std::string_view key;
    UnicodePropertyKind kind;
    std::string_view name;
};

struct NamedBlock {
    std::string_view key;
    std::string_view name;
    char32_t first;
    char32_t last;
};

constexpr NamedProperty kProperties[] = {
#include "regex/unicode_properties.inc"
};

constexpr NamedBlock kBlocks[] = {
#include "regex/unicode_blocks.inc"
};

struct RangeSet {
    std::string_view name;
    size_t offset;
    size_t count;
};

constexpr CodePointRange kRanges[] = {
#include "regex/unicode_ranges.inc"
};

constexpr RangeSet kRangeSets[] = {
#include "regex/unicode_range_sets.inc"
};

// Returns an empty span when no set has this name, so a Ranges property without a set matches
// nothing.
std::span<const CodePointRange> rangesOf(std::string_view name) {
    for (const RangeSet& set : kRangeSets) {
        if (set.name == name) return std::span<const CodePointRange>(kRanges).subspan(set.offset, set.count);
    }
    return {};
}

// Drops ASCII white space, '_' and '-' and lowercases ASCII letters only: "White_Space" and "white
// space" both give "whitespace".
std::string looseKey(std::string_view name) {
    std::string key;
    key.reserve(name.size());
    for (char c : name) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '_' || c == '-') continue;
        key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return key;
}

// std::lower_bound needs each table sorted ascending by key; it returns the end of the table
// unless the key found is equal, not merely the next greater one.
template <typename Table>
auto findKey(const Table& table, std::string_view key) {
    auto it = std::lower_bound(std::begin(table), std::end(table), key,
                               [](const auto& entry, std::string_view k) { return entry.key < k; });
    return (it != std::end(table) && it->key == key) ? it : std::end(table);
}

}  // namespace

std::optional<UnicodeProperty> findUnicodeProperty(std::string_view name) {
    const std::string key = looseKey(name);
    // A name made only of ignored characters, such as "_ -", names nothing.
    if (key.empty()) return std::nullopt;
    if (auto it = findKey(kProperties, key); it != std::end(kProperties)) {
        UnicodeProperty property{.kind = it->kind, .name = it->name};
        if (it->kind == UnicodePropertyKind::Ranges) property.ranges = rangesOf(it->name);
        return property;
    }
    if (auto it = findKey(kBlocks, key); it != std::end(kBlocks))
        return UnicodeProperty{.kind = UnicodePropertyKind::Block, .name = it->name, .first = it->first, .last = it->last};
    return std::nullopt;
}

}  // namespace varnolt
