#include "app/cache_folder.hpp"

#include "platform/paths.hpp"

namespace varnolt {

std::string cacheDir() { return joinPath(temporaryFolder(), "varnolt-engine-cache"); }

}  // namespace varnolt
