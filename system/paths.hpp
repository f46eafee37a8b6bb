#pragma once
// Path texts by the POSIX rules: "/" is the only separator, and nothing is normalised.
#include <string>
#include <string_view>

namespace varnolt {

// Joins two path texts: an empty part is skipped, a part that begins with "/" replaces
// everything before it, and one "/" goes between the parts unless the left one ends with "/".
std::string joinPath(std::string_view left, std::string_view right);
std::string joinPath(std::string_view a, std::string_view b, std::string_view c);

// The path without its last component and the separators before it (trailing separators
// ignored): "a/b.py" gives "a", "/a.py" gives "/", "b.py" gives ".".
std::string folderPart(std::string_view path);

// True when the path begins with "/".
bool isAbsolutePath(std::string_view path);

// True when an entry of any kind (file, folder, link, even a dangling one) exists at the
// path. A path that cannot be examined counts as absent; never fails.
bool pathExists(const std::string& path) noexcept;

// True when the path names a folder, following links.
bool isFolder(const std::string& path) noexcept;

// The user's temporary folder: TMPDIR when set and non-empty, else /tmp when it is a folder,
// else the working folder with "/" appended. Fails when even the working folder is unknown.
std::string temporaryFolder();

}  // namespace varnolt
