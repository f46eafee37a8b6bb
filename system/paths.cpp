/*
 * Joins and splits POSIX path texts without touching the disk. It also answers existence and
 * folder questions as false rather than failing. It finds a temporary folder by falling back from
 * TMPDIR to /tmp to the working folder.
 */
#include "system/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "text/failure.hpp"

namespace varnolt {

std::string joinPath(std::string_view left, std::string_view right) {
    if (right.empty()) return std::string(left);
    // An absolute right part wins, so joinPath("a", "/b") gives "/b". An empty left gives the
    // right part unchanged, so no "/" is put before a relative part.
    if (left.empty() || right.front() == '/') return std::string(right);
    std::string out(left);
    if (out.back() != '/') out += '/';
    out += right;
    return out;
}

std::string joinPath(std::string_view a, std::string_view b, std::string_view c) {
    return joinPath(joinPath(a, b), c);
}

std::string folderPart(std::string_view path) {
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    // The path held only separators or nothing: "///" gives "/", and "" gives ".".
    if (end == 0) return path.empty() ? "." : "/";
    size_t slash = path.rfind('/', end - 1);
    if (slash == std::string_view::npos) return ".";
    while (slash > 0 && path[slash - 1] == '/') --slash;
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

bool isAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool pathExists(const std::string& path) noexcept {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path) noexcept {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string temporaryFolder() {
    const char* env = std::getenv("TMPDIR");
    if (env != nullptr && *env != '\0') return env;
    if (isFolder("/tmp")) return "/tmp";
    std::vector<char> buf(4096);
    // getcwd fails with ERANGE while the buffer is too short, so the buffer doubles (4096, 8192,
    // ...) until the path fits. Any other error ends the search.
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) {
            throw Failure(std::string("no temporary folder and no working folder: ") +
                                     std::strerror(errno));
        }
        buf.resize(buf.size() * 2);
    }
    std::string cwd(buf.data());
    if (cwd.empty() || cwd.back() != '/') cwd += '/';
    return cwd;
}

}  // namespace varnolt
