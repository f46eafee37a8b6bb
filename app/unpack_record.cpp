/*
 * Builds and checks the "<name>.origin" record kept beside an unpack folder. The record is the
 * archive's identity lines followed by one line with the device and inode of whatever stands at
 * name. recordMatches therefore fails once that folder is replaced, even by one with the same
 * contents, and once the archive's path, device, inode, size or modification time differs.
 * writeRecord fills a temporary entry in the cache and only then keeps it under the record name.
 */
#include "app/unpack_record.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "system/file_io.hpp"
#include "system/paths.hpp"
#include "system/temporary_entry.hpp"
#include "text/failure.hpp"

namespace varnolt {
namespace {

std::string recordName(const std::string& name) { return name + ".origin"; }

// The line naming the folder that stands at `name`; empty when nothing does.
std::string folderLine(const CacheFolder& cache, const std::string& name) {
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW describes a link at name itself, not its target, so a link put in place
    // of the folder gives other numbers and no match.
    if (::fstatat(cache.descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    return "folder " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n";
}

}  // namespace

std::optional<std::string> archiveIdentity(const std::string& archive) {
    struct stat st {};
    // stat follows links, so a link to a regular file gives the target's numbers, while a folder
    // or a missing file gives nothing.
    if (::stat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    char resolved[PATH_MAX];
    // When realpath fails, the path is used as given, so one file reached by two relative paths
    // then gives two different identities.
    const std::string absolute = ::realpath(archive.c_str(), resolved) != nullptr ? std::string(resolved) : archive;
    return "archive " + absolute + "\nfile " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
           std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + "\n";
}

bool recordMatches(const CacheFolder& cache, const std::string& name, const std::string& identity) {
    const std::string folder = folderLine(cache, name);
    if (folder.empty()) return false;
    try {
        // The whole text must be equal: an extra trailing line or another folder line makes it
        // fail.
        return readWholeFile(cache.reach(recordName(name))) == identity + folder;
    } catch (const Failure&) {
        return false;  // no record, or none that can be read: the folder's origin is unknown
    }
}

void writeRecord(const CacheFolder& cache, const std::string& name, const std::string& identity) {
    const std::string shown = joinPath(cache.path(), recordName(name));
    TemporaryEntry record(TemporaryEntry::Kind::File, cache.reach(recordName(name) + "."));
    if (record.error() != 0) throw Failure("cannot write " + shown + ": " + std::strerror(record.error()));
    // When nothing stands at name, folderLine is empty and the record holds the identity alone.
    // recordMatches never accepts such a record, since it requires a folder line.
    if (const int error = writeAll(record.descriptor(), identity + folderLine(cache, name)); error != 0) {
        throw Failure("cannot write " + shown + ": " + std::strerror(error));
    }
    if (const int error = record.keep(cache.reach(recordName(name))); error != 0) {
        throw Failure("cannot write " + shown + ": " + std::strerror(error));
    }
}

}  // namespace varnolt
