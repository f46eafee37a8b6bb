#pragma once
#include <optional>
#include <string>

namespace varnolt {

struct ArchiveSource {
    std::string archivePath;  // the source up to and including its first piece with an archive ending
    std::string subPath;      // what follows that piece and its "/"; may be empty
};

// Splits a rules source at "/" and finds its archive piece; empty when it names no archive.
std::optional<ArchiveSource> splitArchiveSource(const std::string& source);

struct UnpackOutcome {
    enum class Kind { NotAnArchive, Unpacked, Failed } kind = Kind::NotAnArchive;
    std::string extractDir;  // the unpack folder (Unpacked)
    std::string subPath;
};

// Unpacks an archive source once into its unpack folder under the cache folder. Failed means
// "Error extracting archive." has been printed; other failures throw.
UnpackOutcome unpackArchive(const std::string& source);

}  // namespace varnolt
