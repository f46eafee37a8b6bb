#pragma once
#include <string>
#include <string_view>

namespace varnolt {

// The MD5 digest of the text's bytes as 32 upper-case hexadecimal digits.
std::string md5Hex(std::string_view text);

}  // namespace varnolt
