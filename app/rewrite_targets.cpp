#include "app/rewrite_targets.hpp"

#include <sys/stat.h>

#include <ostream>
#include <set>
#include <string_view>
#include <vector>

#include "system/file_io.hpp"
#include "system/file_rewrite.hpp"
#include "system/folder_walk.hpp"
#include "system/interruption.hpp"
#include "system/output_folder.hpp"
#include "system/paths.hpp"
#include "text/failure.hpp"
#include "text/printable_text.hpp"
#include "text/split.hpp"
#include "text/utf8.hpp"

namespace varnolt {
namespace {

RewriteTuning gTuning;

// Every comma cuts, so ".py," also asks for files without an extension; no text asks for none.
std::vector<std::string> splitExtensions(const std::string& extensions) {
    const std::vector<std::string_view> pieces = splitText(extensions, ",", EmptyPieces::Keep);
    return {pieces.begin(), pieces.end()};
}

// The extension of a walked path: from the last "." of the base name to the end, unless that
// "." begins the base name; empty when there is none.
std::string_view extensionOf(std::string_view path) {
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i] == '/') return {};
        if (path[i] == '.' && i > 0 && path[i - 1] != '/') return path.substr(i);
    }
    return {};
}

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    if (isAbsolutePath(path)) parts.emplace_back("/");
    for (const std::string_view part : splitText(path, "/", EmptyPieces::Drop)) parts.emplace_back(part);
    return parts;
}

// The file's path below the output folder: the walked path when it is relative, else its path
// relative to the base folder.
std::string relativePath(const std::string& file, const std::string& baseDir) {
    if (!isAbsolutePath(file)) return file;
    if (!isAbsolutePath(baseDir)) throw Failure("Base directory must be absolute");
    const std::vector<std::string> fileParts = components(file);
    const std::vector<std::string> baseParts = components(baseDir);
    size_t common = 0;
    while (common < fileParts.size() && common < baseParts.size() && fileParts[common] == baseParts[common]) {
        ++common;
    }
    std::string out;
    auto add = [&out](const std::string& part) {
        if (!out.empty()) out += '/';
        out += part;
    };
    for (size_t i = common; i < baseParts.size(); ++i) add("..");
    for (size_t i = common; i < fileParts.size(); ++i) add(fileParts[i]);
    return out;
}

// A relative path whose ".." pieces climb above its start would put the file outside the
// output folder (or, beginning with "/", replace it altogether).
bool staysInside(const std::string& relative) {
    if (isAbsolutePath(relative)) return false;
    long depth = 0;
    for (const std::string& part : components(relative)) {
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (part != ".") {
            ++depth;
        }
    }
    return true;
}

void checkEncoding(const std::string& file, const std::string& bytes) {
    using namespace std::string_view_literals;
    if (bytes.starts_with("\x00\x00\xFE\xFF"sv) || bytes.starts_with("\xFF\xFE\x00\x00"sv)) {
        throw Failure(printableText(file) + ": UTF-8 requested. BOM is for UTF-32");
    }
    if (bytes.starts_with("\xFE\xFF"sv) || bytes.starts_with("\xFF\xFE"sv)) {
        throw Failure(printableText(file) + ": UTF-8 requested. BOM is for UTF-16");
    }
    const Utf8Check check = checkUtf8(bytes);
    if (check.fault == Utf8Fault::Invalid) {
        throw Failure(printableText(file) + ": Invalid UTF-8 sequence at byte " + std::to_string(check.offset));
    }
    if (check.fault == Utf8Fault::Truncated) {
        throw Failure(printableText(file) + ": Attempted to decode past the end of a string");
    }
}

// Treats files one at a time and reports each changed one on `out`. Files are known by their
// place (the folder that holds them and their name there), so that a file met a second time,
// through a link or under the folder entry its rewriting renewed, is treated once: written
// once, and listed once by a dry run, which lists exactly the files that a run in place
// writes (two hard links to one file are two places, each written by such a run). Each
// "Updated: " line is on standard output before the next file is put in place.
class FileRewriter {
public:
    FileRewriter(const MigrationEngine& engine, bool dryRun, const std::string& outDir, std::ostream& out)
        : engine_(engine), dryRun_(dryRun), outDir_(outDir), output_(outDir), out_(out) {}

    // Reads one file, applies the rules and reports or writes the changed text.
    void processFile(const std::string& file, const std::string& baseDir) {
        throwIfInterrupted();
        const FileForRewrite source(file);
        if (treated_.count(source.place()) != 0) return;
        std::string newText = source.read();
        checkEncoding(file, newText);
        // The text read is not kept beside the result: the file itself tells whether the rules
        // changed anything.
        if (!engine_.applyRulesTo(newText, file) || source.holds(newText)) return;
        if (dryRun_) {
            treated_.insert(source.place());
            out_ << "Plan: update " << printableText(file) << '\n';
            return;
        }
        if (!outDir_.empty()) {
            const std::string relative = relativePath(file, baseDir);
            if (!staysInside(relative)) {
                throw Failure("refusing to write " + printableText(file) + ": its destination " +
                              printableText(joinPath(outDir_, relative)) + " lies outside the output folder " +
                              printableText(outDir_));
            }
            treated_.insert(output_.write(relative, newText));
            report(joinPath(outDir_, relative));
            return;
        }
        source.replace(newText);
        treated_.insert(source.place());
        report(file);
    }

private:
    void report(const std::string& written) {
        out_ << "Updated: " << printableText(written) << '\n';
        out_.flush();
    }

    const MigrationEngine& engine_;
    bool dryRun_;
    std::string outDir_;
    OutputFolder output_;
    std::ostream& out_;
    std::set<FilePlace> treated_;
};

}  // namespace

void rewriteTargets(const Options& options, const MigrationEngine& engine, std::ostream& out) {
    const std::vector<std::string> extensionList = splitExtensions(options.extensions);
    const std::string& path = options.path;
    if (!pathExists(path)) throw Failure("Path does not exist: " + printableText(path), Failure::Stream::Output);
    FileRewriter rewriter(engine, options.dryRun, options.outDir, out);
    if (!isFolder(path)) {
        rewriter.processFile(path, folderPart(path));
        return;
    }

    WalkOptions walk;
    if (!options.outDir.empty()) {
        // The output folder is left out of the walk when it lies inside the target folder;
        // it may be made during the walk, so it is looked up each time a folder is entered.
        walk.enter = [&options](const FolderEntry& entry) {
            struct stat st {};
            return ::stat(options.outDir.c_str(), &st) != 0 || st.st_dev != entry.device || st.st_ino != entry.inode;
        };
    }
    walkFolderTree(
        path,
        [&](const FolderEntry& entry) {
            throwIfInterrupted();
            if (entry.isFolder) return;
            const std::string_view extension = extensionOf(entry.path);
            for (const std::string& wanted : extensionList) {
                if (wanted == extension) {
                    rewriter.processFile(entry.path, path);
                    break;
                }
            }
        },
        walk);
}

void setRewriteTuning(const RewriteTuning& tuning) { gTuning = tuning; }

RewriteTuning rewriteTuning() { return gTuning; }

}  // namespace varnolt
