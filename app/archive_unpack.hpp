#pragma once
#include <optional>
#include <ostream>
#include <string>

#include "system/zip_archive.hpp"

namespace varnolt {

struct ArchiveSource {
    std::string archivePath;  // the source up to and including its first piece with an archive ending
    std::string subPath;      // what follows that piece and its "/"; may be empty
};

// Splits a rules source at "/" and finds its archive piece; empty when it names no archive.
std::optional<ArchiveSource> splitArchiveSource(const std::string& source);

struct UnpackedArchive {
    std::string extractDir;  // the unpack folder
    std::string subPath;     // the rest of the source
};

// Unpacks an archive source once into its unpack folder under the cache folder; empty when the
// source names no archive. tar writes to the program's own streams, so `out` is flushed before
// it starts. A tar that fails is the failure "Error extracting archive.", a line of standard
// output.
std::optional<UnpackedArchive> unpackArchive(const std::string& source, std::ostream& out);

// Expands one member and writes it below `extractDir`: a name ending in "/" or "\" makes a
// folder, any other name a file (its missing parent folders made first). "/" and "\" both
// separate folders. Names that are absolute, carry a drive, or climb out of `extractDir`
// are refused with a failure, and nothing is made for them.
void extractZipMember(const ZipArchive& archive, const std::string& extractDir, const std::string& name,
                      const ZipMember& member);

}  // namespace varnolt
