#include "app/archive_unpack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "app/cache_folder.hpp"
#include "system/file_io.hpp"
#include "system/md5.hpp"
#include "system/paths.hpp"
#include "system/process.hpp"
#include "text/failure.hpp"

namespace varnolt {
namespace {

bool endsWith(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

bool hasArchiveEnding(std::string_view piece) {
    return endsWith(piece, ".zip") || endsWith(piece, ".tar.gz") || endsWith(piece, ".tgz");
}

// Writes a file whole, creating it or replacing one of that name. The unpacking folder is our
// own and fresh, so a plain write serves (no replacement by rename as for target files).
void writeWholeFile(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("cannot write file '" + path + "': " + std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            throw std::runtime_error("cannot write file '" + path + "': " + std::strerror(err));
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) throw std::runtime_error("cannot write file '" + path + "': " + std::strerror(errno));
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
    const std::string_view text(name);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        if (piece == "..") {
            if (pieces.empty()) return std::nullopt;
            pieces.pop_back();
        } else if (!piece.empty() && piece != ".") {
            pieces.push_back(piece);
        }
        start = end + 1;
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
    explicit PartialFolder(const std::string& extractDir) {
        const std::string stem = extractDir + ".partial-" + std::to_string(::getpid()) + "-";
        for (unsigned attempt = 0; attempt < 1000; ++attempt) {
            const std::string candidate = stem + std::to_string(attempt);
            if (::mkdir(candidate.c_str(), 0777) == 0) {
                path_ = candidate;
                return;
            }
            if (errno != EEXIST) {
                throw std::runtime_error("cannot make folder '" + candidate + "': " + std::strerror(errno));
            }
        }
        throw std::runtime_error("cannot make a folder to unpack into beside '" + extractDir + "'");
    }
    ~PartialFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    PartialFolder(const PartialFolder&) = delete;
    PartialFolder& operator=(const PartialFolder&) = delete;

    const std::string& path() const { return path_; }

    void moveTo(const std::string& extractDir) {
        if (::rename(path_.c_str(), extractDir.c_str()) != 0) {
            throw std::runtime_error("cannot move the unpacked archive to '" + extractDir + "': " +
                                     std::strerror(errno));
        }
        path_.clear();
    }

private:
    std::string path_;
};

void unpackZip(const std::string& archivePath, const std::string& into) {
    const ZipArchive archive = ZipArchive::readFile(archivePath);
    for (const auto& [name, member] : archive.members()) extractZipMember(archive, into, name, member);
}

void unpackTar(const std::string& archivePath, const std::string& into, std::ostream& out) {
    out.flush();  // tar writes to the same streams; keep our earlier lines before its own
    const ProgramResult result = runProgram({"tar", "-xzf", archivePath, "-C", into}, ChildOutput::Inherit);
    if (!result.started) throw Failure(result.error);
    if (result.exitStatus != 0) throw Failure("Error extracting archive.", Failure::Stream::Output);
}

}  // namespace

std::optional<ArchiveSource> splitArchiveSource(const std::string& source) {
    if (source.empty()) return std::nullopt;
    size_t start = 0;
    for (;;) {
        size_t end = source.find('/', start);
        if (end == std::string::npos) end = source.size();
        if (hasArchiveEnding(std::string_view(source).substr(start, end - start))) {
            ArchiveSource split;
            split.archivePath = source.substr(0, end);
            if (end < source.size()) split.subPath = source.substr(end + 1);
            return split;
        }
        if (end == source.size()) return std::nullopt;
        start = end + 1;
    }
}

std::optional<UnpackedArchive> unpackArchive(const std::string& source, std::ostream& out) {
    const std::optional<ArchiveSource> split = splitArchiveSource(source);
    if (!split) return std::nullopt;

    const std::string cache = cacheDir();
    UnpackedArchive outcome{.extractDir = joinPath(cache, md5Hex(split->archivePath)), .subPath = split->subPath};

    // An unpack folder only ever appears complete, so an existing one is used as it is.
    checkCacheFolder(cache);
    if (!pathExists(outcome.extractDir)) {
        makeCacheFolder(cache);
        PartialFolder partial(outcome.extractDir);
        if (endsWith(split->archivePath, ".zip")) {
            unpackZip(split->archivePath, partial.path());
        } else {
            unpackTar(split->archivePath, partial.path(), out);
        }
        partial.moveTo(outcome.extractDir);
    }
    return outcome;
}

void extractZipMember(const ZipArchive& archive, const std::string& extractDir, const std::string& name,
                      const ZipMember& member) {
    const std::string bytes = archive.expand(name, member);

    const std::optional<std::string> relative = memberPath(name);
    if (!relative) {
        throw Failure("refused ZIP member '" + name + "': its path leads outside the unpack folder");
    }
    const std::string destination = joinPath(extractDir, *relative);

    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) {
        if (!pathExists(destination)) makeFolders(destination);
        return;
    }
    const std::string parent = folderPart(destination);
    if (!pathExists(parent)) makeFolders(parent);
    writeWholeFile(destination, bytes);
}

}  // namespace varnolt
