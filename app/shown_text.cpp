/*
 * Rewrites cache-folder paths first, then masks credentials in that result.
 */
#include "app/shown_text.hpp"

#include "app/cache_folder.hpp"
#include "text/credentials.hpp"

namespace varnolt {

std::string shownText(const std::string& text) { return maskCredentials(shownCachePaths(text)); }

}  // namespace varnolt
