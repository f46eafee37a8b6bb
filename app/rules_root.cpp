/*
 * Finds the folder where the rules of an unpacked or local source begin. archiveRoot takes the
 * given sub-path, else a lone top-level folder, else the unpack folder. chooseRulesRoot then steps
 * into a "rules" entry unless holdsOwnRules sees rules directly at the root: an entry named after
 * an operating system in the "filesystem" domain, a ".sdl" entry in any other. Each check asks the
 * file system afresh through pathExists and listFolder.
 */
#include "app/rules_root.hpp"

#include <array>
#include <string_view>

#include "system/folder_walk.hpp"
#include "system/paths.hpp"

namespace varnolt {
namespace {

constexpr std::array<std::string_view, 5> kOperatingSystemFolders = {"linux", "windows", "mac", "bsd", "darwin"};

// True when the root shows rules of its own, so that its "rules" entry is not taken instead.
bool holdsOwnRules(const std::string& root, const std::string& domain) {
    if (domain == "filesystem") {
        for (const std::string_view name : kOperatingSystemFolders) {
            if (pathExists(joinPath(root, name))) return true;
        }
        return false;
    }
    for (const FolderEntry& entry : listFolder(root)) {
        // Only the path's ending is checked, so a folder whose name ends in ".sdl" counts as well.
        if (entry.path.ends_with(".sdl")) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> topLevelDirectories(const std::string& extractDir) {
    std::vector<std::string> folders;
    for (const FolderEntry& entry : listFolder(extractDir)) {
        if (entry.isFolder) folders.push_back(entry.path);
    }
    return folders;
}

std::string archiveRoot(const std::string& extractDir, const std::string& subPath) {
    if (!subPath.empty()) return joinPath(extractDir, subPath);
    const std::vector<std::string> folders = topLevelDirectories(extractDir);
    // Two top-level folders, or none, keep the unpack folder itself as the root.
    return folders.size() == 1 ? folders.front() : extractDir;
}

std::string chooseRulesRoot(const std::string& root, const std::string& domain) {
    const std::string candidate = joinPath(root, "rules");
    if (!pathExists(candidate)) return root;
    return holdsOwnRules(root, domain) ? root : candidate;
}

}  // namespace varnolt
