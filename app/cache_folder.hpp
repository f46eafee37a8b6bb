#pragma once
#include <string>

namespace varnolt {

// The download cache: the temporary folder joined with "varnolt-engine-cache". Worked out
// only by runs that need it; nothing is made here.
std::string cacheDir();

}  // namespace varnolt
