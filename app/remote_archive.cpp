#include "app/remote_archive.hpp"

#include <stdexcept>

namespace varnolt {

std::optional<RemoteFetch> fetchRemoteArchive(const std::string&) {
    throw std::logic_error("remote archives are not built yet");
}

}  // namespace varnolt
