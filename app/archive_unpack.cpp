#include "app/archive_unpack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "app/cache_folder.hpp"
#include "app/unpack_record.hpp"
#include "system/file_io.hpp"
#include "system/interruption.hpp"
#include "system/md5.hpp"
#include "system/paths.hpp"
#include "system/process.hpp"
#include "system/temporary_entry.hpp"
#include "system/tree_containment.hpp"
#include "text/failure.hpp"
#include "text/split.hpp"

namespace varnolt {
namespace {

bool hasArchiveEnding(std::string_view piece) {
    return piece.ends_with(".zip") || piece.ends_with(".tar.gz") || piece.ends_with(".tgz");
}

// The member name as a path below the unpack folder, "/"-separated with "." and ".." resolved;
// nothing when the name is refused. Both "/" and "\" separate, so a name can never smuggle a
// separator into a file name.
std::optional<std::string> memberPath(const std::string& name) {
    if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return std::nullopt;
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) != 0 && name[1] == ':') {
        return std::nullopt;
    }
    std::vector<std::string_view> pieces;
    for (const std::string_view piece : splitText(name, "/\\", EmptyPieces::Drop)) {
        if (piece == "..") {
            if (pieces.empty()) return std::nullopt;
            pieces.pop_back();
        } else if (piece != ".") {
            pieces.push_back(piece);
        }
    }
    std::string out;
    for (const std::string_view piece : pieces) {
        if (!out.empty()) out += '/';
        out += piece;
    }
    return out;
}

// A folder beside the unpack folder that an unpacking fills; it becomes the unpack folder only
// when the unpacking is complete, so that a failed one never leaves a folder that a later run
// would take for a complete unpacking. Removed with its contents unless it was moved.
class PartialFolder {
public:
    // `extractDir` is the unpack folder as reached through the cache folder.
    explicit PartialFolder(const std::string& extractDir)
        : entry_(TemporaryEntry::Kind::Folder, extractDir + ".partial-") {
        if (entry_.error() != 0) {
            throw Failure("cannot make folder '" + entry_.path() + "': " + std::strerror(entry_.error()));
        }
    }

    const std::string& path() const { return entry_.path(); }
    std::string name() const { return entry_.path().substr(entry_.path().rfind('/') + 1); }

    // Makes the complete unpacking the unpack folder `name` of the cache, and records what it
    // was unpacked from. A folder that another run put there meanwhile for the same archive is
    // taken instead, and this one discarded; one of another archive, or of this one before it
    // changed, is replaced whole, and discarded in its stead.
    void place(const CacheFolder& cache, const std::string& name, const std::optional<std::string>& identity) {
        const std::string extractDir = cache.reach(name);
        const int error = entry_.keep(extractDir);
        if (error == 0) {
            if (identity) writeRecord(cache, name, *identity);
            return;
        }
        const bool standing = error == ENOTEMPTY || error == EEXIST || error == ENOTDIR || error == EISDIR;
        if (!standing) throw cannotMove(cache, name, error);
        if (identity && recordMatches(cache, name, *identity)) return;
        if (::renameat2(AT_FDCWD, entry_.path().c_str(), AT_FDCWD, extractDir.c_str(), RENAME_EXCHANGE) != 0) {
            throw cannotMove(cache, name, errno);
        }
        if (identity) writeRecord(cache, name, *identity);
    }

private:
    static Failure cannotMove(const CacheFolder& cache, const std::string& name, int error) {
        return Failure("cannot move the unpacked archive to '" + joinPath(cache.path(), name) + "': " +
                       std::strerror(error));
    }

    TemporaryEntry entry_;
};

// The cache folder once more, as a descriptor that a child program inherits for as long as
// this lives, so that the program too reaches the cache through the open folder. The run
// starts no other program meanwhile.
class InheritedFolder {
public:
    explicit InheritedFolder(const CacheFolder& cache) : fd_(::fcntl(cache.descriptor(), F_DUPFD, 3)) {
        if (fd_ < 0) throw Failure("cannot open folder " + cache.path() + ": " + std::strerror(errno));
    }
    ~InheritedFolder() { ::close(fd_); }
    InheritedFolder(const InheritedFolder&) = delete;
    InheritedFolder& operator=(const InheritedFolder&) = delete;

    // The entry `name` of the folder, as the child program reaches it.
    std::string reach(const std::string& name) const { return "/proc/self/fd/" + std::to_string(fd_) + "/" + name; }

private:
    int fd_;
};

void unpackZip(const std::string& archive, const std::string& label, const std::string& into) {
    const ZipArchive zip = ZipArchive::openFile(archive, label);
    ExpansionBudget budget(expansionBound(zip.size()), label);
    // What the directory announces is refused before anything is written; what the members
    // then really expand to is counted as they are written.
    std::uint64_t announced = 0;
    for (const auto& [name, member] : zip.members()) {
        announced += std::min(member.size, budget.bound() + 1);
        budget.check(announced);
    }
    for (const auto& [name, member] : zip.members()) {
        throwIfInterrupted();
        extractZipMember(zip, into, name, member, budget);
    }
}

void unpackTar(const CacheFolder& cache, const std::string& archivePath, const PartialFolder& into,
               std::ostream& out) {
    // Only a regular file is given to tar, which would wait for ever on a pipe no one writes
    // to. A missing archive is tar's failure, without starting it.
    struct stat st {};
    if (::stat(cache.reachOf(archivePath).c_str(), &st) != 0) {
        if (errno == ENOENT) throw Failure("Error extracting archive.", Failure::Stream::Output);
        throw Failure("cannot read " + archivePath + ": " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        throw Failure("cannot read " + archivePath + ": " + (S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file"));
    }
    ExpansionBudget budget(expansionBound(static_cast<std::uint64_t>(st.st_size)), archivePath);

    const InheritedFolder folder(cache);
    // An archive that lies in the cache (a downloaded one) is read through the open folder too.
    const std::optional<std::string> inCache = cache.entryOf(archivePath);
    const std::string archive = inCache ? folder.reach(*inCache) : archivePath;
    // A name with a ":" is a local file all the same; the archive's owners and permission bits
    // are not taken over, whoever runs tar.
    const std::vector<std::string> argv = {"tar", "-xzf", archive, "-C", folder.reach(into.name()),
                                           "--force-local", "--no-same-owner", "--no-same-permissions"};
    ProgramControl control;
    // What tar writes is watched as it goes: beyond the bound, tar is stopped.
    control.whileRunning = [&] { budget.check(treeFileBytes(into.path())); };
    out.flush();  // tar writes to the same streams; keep our earlier lines before its own
    const ProgramResult result = runProgram(argv, ChildOutput::Inherit, control);
    if (!result.started) throw Failure(result.error);
    if (result.exitStatus != 0) throw Failure("Error extracting archive.", Failure::Stream::Output);
    budget.check(treeFileBytes(into.path()));

    // A "." member gives the unpack folder its own mode; it gets back the one it was made with.
    if (::chmod(into.path().c_str(), newEntryMode(0777)) != 0) {
        throw Failure("cannot set the mode of the unpacked archive: " + std::string(std::strerror(errno)));
    }
    if (const std::optional<TreeFault> fault = findTreeFault(into.path(), "the unpack folder", HardLinks::Refused)) {
        throw Failure("refused tar member '" + fault->entry + "' of '" + archivePath + "': it is " + fault->reason);
    }
}

}  // namespace

std::optional<ArchiveSource> splitArchiveSource(const std::string& source) {
    for (const std::string_view piece : splitText(source, "/", EmptyPieces::Keep)) {
        if (!hasArchiveEnding(piece)) continue;
        const size_t end = static_cast<size_t>(piece.data() - source.data()) + piece.size();
        ArchiveSource split;
        split.archivePath = source.substr(0, end);
        if (end < source.size()) split.subPath = source.substr(end + 1);
        return split;
    }
    return std::nullopt;
}

std::optional<UnpackedArchive> unpackArchive(const std::string& source, std::ostream& out) {
    const std::optional<ArchiveSource> split = splitArchiveSource(source);
    if (!split) return std::nullopt;

    const CacheFolder& cache = pinCacheFolder();
    const std::string name = md5Hex(split->archivePath);
    UnpackedArchive outcome{
        .extractDir = joinPath(cache.path(), name), .subPath = split->subPath, .reachedAt = cache.reach(name)};
    try {
        // An unpack folder only ever appears complete. One that stands is used as it is unless
        // the archive now named is another one, or has changed, since it was unpacked; one whose
        // archive is gone is used as it is.
        const std::string archive = cache.reachOf(split->archivePath);
        const std::optional<std::string> identity = archiveIdentity(archive);
        if (!cache.holds(name) || (identity && !recordMatches(cache, name, *identity))) {
            PartialFolder partial(outcome.reachedAt);
            if (split->archivePath.ends_with(".zip")) {
                unpackZip(archive, split->archivePath, partial.path());
            } else {
                unpackTar(cache, split->archivePath, partial, out);
            }
            partial.place(cache, name, identity);
        }
    } catch (const Interrupted&) {
        throw;
    } catch (const Failure& failure) {
        // The cache folder's entries are named by their path, not by the open folder.
        throw Failure(shownCachePaths(failure.what()), failure.stream());
    }
    return outcome;
}

std::uint64_t expansionBound(std::uint64_t archiveSize) {
    constexpr std::uint64_t kFloor = std::uint64_t{1} << 30;
    constexpr std::uint64_t kRatio = 100;
    return archiveSize > kFloor / kRatio ? archiveSize * kRatio : kFloor;
}

void ExpansionBudget::take(std::uint64_t bytes) {
    taken_ += std::min(bytes, bound_ + 1);
    check(taken_);
}

void ExpansionBudget::check(std::uint64_t total) const {
    if (total > bound_) {
        throw Failure("refusing archive '" + archive_ + "': it expands to more than " + std::to_string(bound_) +
                      " bytes");
    }
}

void extractZipMember(const ZipArchive& archive, const std::string& extractDir, const std::string& name,
                      const ZipMember& member, ExpansionBudget& budget) {
    archive.checkExpandable(name, member);
    const std::optional<std::string> relative = memberPath(name);
    if (!relative) {
        throw Failure("refused ZIP member '" + name + "': its path leads outside the unpack folder");
    }
    const std::string destination = joinPath(extractDir, *relative);

    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) {
        // A folder entry's bytes are not used; they are expanded all the same, so that a
        // damaged member fails whatever its name.
        archive.expand(name, member, [&budget](std::string_view piece) {
            throwIfInterrupted();
            budget.take(piece.size());
        });
        if (!pathExists(destination)) makeFolders(destination);
        return;
    }
    const std::string parent = folderPart(destination);
    if (!pathExists(parent)) makeFolders(parent);
    // The unpacking folder is our own and fresh, so a plain write serves (no replacement by
    // rename as for target files); a link is never followed.
    const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throw Failure("cannot write file '" + destination + "': " + std::strerror(errno));
    try {
        archive.expand(name, member, [&](std::string_view piece) {
            throwIfInterrupted();
            budget.take(piece.size());
            if (const int err = writeAll(fd, piece); err != 0) {
                throw Failure("cannot write file '" + destination + "': " + std::strerror(err));
            }
        });
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) throw Failure("cannot write file '" + destination + "': " + std::strerror(errno));
}

}  // namespace varnolt
