#pragma once
#include <optional>
#include <string>

#include "system/zip_archive.hpp"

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

// Expands one member and writes it below `extractDir`: a name ending in "/" or "\" makes a
// folder, any other name a file (its missing parent folders made first). "/" and "\" both
// separate folders. Names that are absolute, carry a drive, or climb out of `extractDir`
// are refused with a failure, and nothing is made for them.
void extractZipMember(const ZipArchive& archive, const std::string& extractDir, const std::string& name,
                      const ZipMember& member);

}  // namespace varnolt
