#pragma once
#include <string>
#include <vector>

namespace varnolt {

// Of literals that every match holds, the one a text is least likely to contain, by a fixed
// table of how often each byte occurs in typical source text: the one whose bytes together
// are the rarest. The first of equals; "" for none.
std::string rarestLiteral(const std::vector<std::string>& literals);

// The first of the longest; "" for none.
std::string longestLiteral(const std::vector<std::string>& literals);

}  // namespace varnolt
