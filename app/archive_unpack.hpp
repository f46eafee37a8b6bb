#pragma once
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "system/zip_archive.hpp"

namespace varnolt {

struct ArchiveSource {
    std::string archivePath;  // the source up to and including its first piece with an archive ending
    std::string subPath;      // what follows that piece and its "/"; may be empty
};

// Splits a rules source at "/" and finds its archive piece; empty when it names no archive.
std::optional<ArchiveSource> splitArchiveSource(const std::string& source);

struct UnpackedArchive {
    std::string extractDir;  // the unpack folder, as it is shown
    std::string subPath;     // the rest of the source
    // The unpack folder reached through the open cache folder: every later step reads it
    // through this path, which no change of the folders above the cache can redirect.
    std::string reachedAt;
};

// Unpacks an archive source into its unpack folder under the cache folder, unless that folder
// stands already for this very archive (or its archive is gone); empty when the source names no
// archive. The unpacking goes to a folder beside it first, and is refused when it expands beyond
// expansionBound or (tar) holds anything but files, folders and links that stay inside it.
// tar writes to the program's own streams, so `out` is flushed before it starts. A tar that
// fails, or a tar archive that is missing, is the failure "Error extracting archive.", a line
// of standard output.
std::optional<UnpackedArchive> unpackArchive(const std::string& source, std::ostream& out);

// What an archive may expand to: 1 GiB, or 100 times the archive's size when that is more.
std::uint64_t expansionBound(std::uint64_t archiveSize);

// Counts what an unpacking writes against the bound of its archive.
class ExpansionBudget {
public:
    // `archive` names the archive in the failure.
    ExpansionBudget(std::uint64_t bound, std::string archive) : bound_(bound), archive_(std::move(archive)) {}
    std::uint64_t bound() const { return bound_; }
    // Adds bytes written; fails, refusing the archive, when the total passes the bound.
    void take(std::uint64_t bytes);
    // Fails in the same way when `total` passes the bound.
    void check(std::uint64_t total) const;

private:
    std::uint64_t bound_;
    std::uint64_t taken_ = 0;
    std::string archive_;
};

// Expands one member and writes it below `extractDir`, in pieces, each counted against
// `budget`: a name ending in "/" or "\" makes a folder, any other name a file (its missing
// parent folders made first). "/" and "\" both separate folders. Names that are absolute,
// carry a drive, or climb out of `extractDir` are refused with a failure, and nothing is made
// for them; so is a member that cannot be expanded (its method, its encryption). An
// interruption of the process ends the expansion between pieces.
void extractZipMember(const ZipArchive& archive, const std::string& extractDir, const std::string& name,
                      const ZipMember& member, ExpansionBudget& budget);

}  // namespace varnolt
