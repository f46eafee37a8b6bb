#include "app/archive_unpack.hpp"

#include <stdexcept>

namespace varnolt {

std::optional<ArchiveSource> splitArchiveSource(const std::string&) {
    throw std::logic_error("archive sources are not built yet");
}

UnpackOutcome unpackArchive(const std::string&) { throw std::logic_error("archive unpacking is not built yet"); }

}  // namespace varnolt
