#pragma once
#include <string>

namespace varnolt {

// A text naming paths, as a line of the run shows it: the cache folder's entries by their
// path (not by the open folder through which the run reaches them), and the user information
// of any address masked.
std::string shownText(const std::string& text);

}  // namespace varnolt
