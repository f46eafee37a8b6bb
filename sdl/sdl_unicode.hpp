#pragma once
// The Unicode character classes that SDLang names and separators are made of.
#include <cstdint>

namespace varnolt {

bool isUnicodeLetter(char32_t c) noexcept;       // general categories Lu, Ll, Lt, Lm, Lo
bool isUnicodeDigit(char32_t c) noexcept;        // general category Nd
bool isUnicodeSpaceSeparator(char32_t c) noexcept;  // general category Zs

}  // namespace varnolt
