/*
 * Builds test trees from TreeItem lists and captures a tree's full state so that two states can be
 * compared. makeItems creates entries in list order, so the item a hard link names must come
 * earlier in the list. sourceFiles derives every item from its index alone. treeState walks the
 * tree with lstat and records kind, mode, bytes and groups of hard-linked files; describe,
 * changedEntries and temporariesIn read that state. Each failing system call throws a
 * runtime_error that carries errno's text.
 */
#include "tests/support/file_tree.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "tests/support/test_support.hpp"

namespace varnolt::test {

namespace fs = std::filesystem;

namespace {

// errno must still hold the failing call's value when this runs, so nothing may come between the
// call and the check.
void check(bool done, const std::string& what, const std::string& path) {
    if (!done) throw std::runtime_error("cannot " + what + " " + path + ": " + std::strerror(errno));
}

// Printable ASCII as itself, every other byte and the backslash as "\xNN", so that two
// different texts never look alike.
std::string escaped(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        const unsigned char u = static_cast<unsigned char>(c);
        // The double quote is escaped too, since describe puts bytes between quotes.
        if (u >= 0x20 && u < 0x7F && c != '\\' && c != '"') {
            out += c;
        } else {
            char hex[5];
            // Five bytes hold "\x", two hex digits and the terminator; a newline becomes \x0A.
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        }
    }
    return out;
}

}  // namespace

void makeItems(const std::string& root, const std::vector<TreeItem>& items) {
    makeFolders(root);
    for (const TreeItem& item : items) {
        const std::string path = root + "/" + item.path;
        // Parents are made for every kind, a link included, whose own target need not exist.
        fs::create_directories(fs::path(path).parent_path());
        switch (item.kind) {
            case TreeItem::Kind::File:
                writeFile(path, item.text);
                // chmod after writing sets the mode exactly, whatever the process umask is.
                check(::chmod(path.c_str(), item.mode) == 0, "set the mode of", path);
                break;
            case TreeItem::Kind::Folder:
                makeFolders(path);
                check(::chmod(path.c_str(), item.mode) == 0, "set the mode of", path);
                break;
            case TreeItem::Kind::Link:
                check(::symlink(item.text.c_str(), path.c_str()) == 0, "make the link", path);
                break;
            case TreeItem::Kind::HardLink:
                // text is relative to root, and that entry must already exist from an earlier
                // item.
                check(::link((root + "/" + item.text).c_str(), path.c_str()) == 0, "make the hard link", path);
                break;
            case TreeItem::Kind::Pipe:
                // mkfifo's mode is cut by the umask, so chmod follows to set it exactly.
                check(::mkfifo(path.c_str(), item.mode) == 0 && ::chmod(path.c_str(), item.mode) == 0,
                      "make the pipe", path);
                break;
        }
    }
}

std::vector<TreeItem> sourceFiles(const std::string& top, size_t count) {
    const char* const folders[] = {"", "a/", "a/b/", "a/b/c/", "d/", "d/e/", "f/"};
    const mode_t modes[] = {0644, 0600, 0755, 0640};
    std::vector<TreeItem> items;
    for (size_t i = 0; i < count; ++i) {
        // i=5 gives .txt, i=4 gives .h (4%3==1), and i=0 gives .py.
        const std::string extension = i % 6 == 5 ? ".txt" : i % 3 == 1 ? ".h" : ".py";
        std::string text = i % 5 == 4 ? "keep " + std::to_string(i) + "\n" : "line " + std::to_string(i) + " old\n";
        // The number of pad lines is (i*37)%50: i=1 gives 37, i=2 gives 24, i=0 none; pad line
        // k=0, and each seventh after it, holds " old".
        for (size_t k = 0; k < (i * 37) % 50; ++k) text += "pad " + std::to_string(k) + (k % 7 == 0 ? " old\n" : "\n");
        // Seven folders and four modes cycle separately, so i=7 lands in the top folder with mode
        // 0640.
        const std::string folder = folders[i % std::size(folders)];
        items.push_back({top + "/" + folder + "m" + std::to_string(i) + extension, TreeItem::Kind::File, text,
                         modes[i % std::size(modes)]});
    }
    items.push_back({top + "/empty", TreeItem::Kind::Folder, "", 0755});
    return items;
}

TreeState treeState(const std::string& root) {
    TreeState state;
    std::map<std::pair<dev_t, ino_t>, std::vector<std::string>> names;  // of files with several names
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        // This strips root and the slash after it, so root must not end in a slash.
        const std::string relative = path.substr(root.size() + 1);
        struct stat st {};
        check(::lstat(path.c_str(), &st) == 0, "examine", path);
        TreeEntry& e = state[relative];
        // The setuid, setgid and sticky bits are kept along with the permissions; the type bits
        // are dropped.
        e.mode = st.st_mode & 07777;
        if (S_ISREG(st.st_mode)) {
            e.kind = "file";
            e.bytes = readFile(path);
            if (st.st_nlink > 1) names[{st.st_dev, st.st_ino}].push_back(relative);
        } else if (S_ISDIR(st.st_mode)) {
            e.kind = "folder";
        } else if (S_ISLNK(st.st_mode)) {
            e.kind = "link";
            e.bytes = fs::read_symlink(path).string();
        } else if (S_ISFIFO(st.st_mode)) {
            e.kind = "pipe";
        } else {
            e.kind = "other";
        }
    }
    for (const auto& [id, paths] : names) {
        // The smallest name of each group becomes sameFileAs for all its members, so the result
        // does not depend on the order of iteration.
        std::string first = paths.front();
        for (const std::string& p : paths) first = std::min(first, p);
        for (const std::string& p : paths) state[p].sameFileAs = first;
    }
    return state;
}

std::string describe(const TreeState& state) {
    std::string out;
    for (const auto& [path, e] : state) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(e.mode));
        out += escaped(path) + ": " + e.kind + " " + mode;
        if (e.kind == "link") out += " -> \"" + escaped(e.bytes) + "\"";
        if (e.kind == "file") out += " \"" + escaped(e.bytes) + "\"";
        if (!e.sameFileAs.empty()) out += " same file as " + escaped(e.sameFileAs);
        out += "\n";
    }
    return out;
}

std::vector<std::string> changedEntries(const TreeState& before, const TreeState& after) {
    std::vector<std::string> changed;
    for (const auto& [path, e] : after) {
        const auto it = before.find(path);
        // The defaulted equality compares kind, mode, bytes and sameFileAs.
        if (it == before.end() || !(it->second == e)) changed.push_back(path);
    }
    for (const auto& [path, e] : before) {
        if (after.count(path) == 0) changed.push_back(path);
    }
    return sorted(std::move(changed));
}

std::vector<std::string> temporariesIn(const TreeState& state) {
    std::vector<std::string> found;
    for (const auto& [path, e] : state) {
        // Only the last path component is matched, at any depth.
        if (fs::path(path).filename().string().starts_with(".varnolt-write-")) found.push_back(path);
    }
    return found;
}

}  // namespace varnolt::test
