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

std::string looseKey(std::string_view name) {
    std::string key;
    key.reserve(name.size());
    for (char c : name) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '_' || c == '-') continue;
        key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return key;
}

template <typename Table>
auto findKey(const Table& table, std::string_view key) {
    auto it = std::lower_bound(std::begin(table), std::end(table), key,
                               [](const auto& entry, std::string_view k) { return entry.key < k; });
    return (it != std::end(table) && it->key == key) ? it : std::end(table);
}

}  // namespace

std::optional<UnicodeProperty> findUnicodeProperty(std::string_view name) {
    const std::string key = looseKey(name);
    if (key.empty()) return std::nullopt;
    if (auto it = findKey(kProperties, key); it != std::end(kProperties)) return UnicodeProperty{it->kind, it->name};
    if (auto it = findKey(kBlocks, key); it != std::end(kBlocks))
        return UnicodeProperty{UnicodePropertyKind::Block, it->name, it->first, it->last};
    return std::nullopt;
}

}  // namespace varnolt
