#include "engine/migration_path.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/folder_walk.hpp"
#include "system/paths.hpp"

namespace varnolt {
namespace {

constexpr std::string_view ruleFileSuffix = ".sdl";

// An edge of the version graph: the version after the "-" of a rule file's name, and that file.
struct Edge {
    std::string target;
    std::string ruleFile;
};

using Graph = std::map<std::string, std::vector<Edge>>;

// Adds the edge that one walked entry gives, if any: a non-folder whose name ends in
// exactly ".sdl" and whose stem holds exactly one "-" (either side may be empty).
void addEdge(Graph& graph, const FolderEntry& entry) {
    if (entry.isFolder) return;
    const std::string_view name = entry.name;
    if (!name.ends_with(ruleFileSuffix)) return;
    const std::string_view stem = name.substr(0, name.size() - ruleFileSuffix.size());
    const size_t dash = stem.find('-');
    if (dash == std::string_view::npos || stem.find('-', dash + 1) != std::string_view::npos) return;
    graph[std::string(stem.substr(0, dash))].push_back({std::string(stem.substr(dash + 1)), entry.path});
}

}  // namespace

std::vector<std::string> findMigrationPath(const std::string& searchFolder, const std::string& from,
                                           const std::string& to) {
    if (!pathExists(searchFolder)) return {};

    // The whole tree is read before the search, so a listing failure anywhere ends the call
    // whatever versions are asked for.
    Graph graph;
    walkFolderTree(searchFolder, [&graph](const FolderEntry& entry) { addEdge(graph, entry); });

    std::set<std::string> visited{from};
    std::deque<std::string> queue{from};
    std::map<std::string, std::string> parent;
    std::map<std::string, std::string> parentFile;
    bool reached = false;
    while (!queue.empty()) {
        std::string current = std::move(queue.front());
        queue.pop_front();
        // The target is tested when taken off the queue, so from == to stops here at once.
        if (current == to) {
            reached = true;
            break;
        }
        auto edges = graph.find(current);
        if (edges == graph.end()) continue;
        for (const Edge& edge : edges->second) {
            if (!visited.insert(edge.target).second) continue;
            parent[edge.target] = current;
            parentFile[edge.target] = edge.ruleFile;
            queue.push_back(edge.target);
        }
    }
    if (!reached) return {};

    std::vector<std::string> ruleFiles;
    for (std::string version = to; version != from; version = parent.at(version)) {
        ruleFiles.push_back(parentFile.at(version));
    }
    std::reverse(ruleFiles.begin(), ruleFiles.end());
    return ruleFiles;
}

}  // namespace varnolt
