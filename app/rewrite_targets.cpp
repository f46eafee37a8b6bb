#include "app/rewrite_targets.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <system_error>
#include <utility>
#include <string_view>
#include <vector>

#include "system/file_io.hpp"
#include "system/file_rewrite.hpp"
#include "system/folder_walk.hpp"
#include "system/interruption.hpp"
#include "system/output_folder.hpp"
#include "system/paths.hpp"
#include "system/work_window.hpp"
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

// One file of the walk treated ahead of time on a worker thread: what the calling thread needs
// to finish it in walk order.
struct FileOutcome {
    FileOutcome(std::string path, std::string baseDir) : path(std::move(path)), baseDir(std::move(baseDir)) {}

    // Drops what the worker did, so that it can be done again.
    void forget() {
        done = false;
        failure = nullptr;
        source.reset();
        changed = false;
        std::string().swap(newText);
        prepared = PreparedEntry();
    }

    const std::string path;
    const std::string baseDir;
    bool done = false;  // the worker finished (else it was told to end before)
    std::exception_ptr failure;
    std::optional<FileForRewrite> source;
    bool changed = false;
    std::string newText;     // when changed, unless prepared
    PreparedEntry prepared;  // the new file, written ahead for a run in place
};

// Treats files and reports each changed one on `out`. Files are known by their place (the
// folder that holds them and their name there), so that a file met a second time, through a
// link or under the folder entry its rewriting renewed, is treated once: written once, and
// listed once by a dry run, which lists exactly the files that a run in place writes (two hard
// links to one file are two places, each written by such a run). Each "Updated: " line is on
// standard output before the next file is put in place.
//
// A file is treated whole by processFile, or in two halves: prepare does the reading, the
// checks, the rules and, for a run in place, the writing of the new file on a worker thread;
// finish then does, on the calling thread and in walk order, all that is seen: the lines, the
// putting in place, the writing below the output folder.
class FileRewriter {
public:
    FileRewriter(const MigrationEngine& engine, bool dryRun, const std::string& outDir, std::ostream& out)
        : engine_(engine), dryRun_(dryRun), outDir_(outDir), output_(outDir), out_(out) {}

    // Reads one file, applies the rules and reports or writes the changed text.
    void processFile(const std::string& file, const std::string& baseDir) {
        throwIfInterrupted();
        const FileForRewrite source(file);
        if (treated_.count(source.place()) != 0) return;
        std::string newText;
        if (!rewrite(source, file, newText)) return;
        if (dryRun_) {
            plan(source, file);
            return;
        }
        if (!outDir_.empty()) {
            writeBelowOutputFolder(file, baseDir, newText);
            return;
        }
        source.replace(newText);
        treated_.insert(source.place());
        report(file);
    }

    // The first half, on a worker: never prints, never puts anything in place, and keeps its
    // failure in the outcome. The text counts in the window from its read to the file's finish.
    void prepare(FileOutcome& outcome, WorkRoom& room) const {
        try {
            const FileForRewrite& source = outcome.source.emplace(outcome.path);
            if (!room.wait(source.size())) return;
            std::string text;
            if (rewrite(source, outcome.path, text)) {
                outcome.changed = true;
                if (!dryRun_ && outDir_.empty()) outcome.prepared = source.prepare(text);
                if (!dryRun_ && !outcome.prepared.ready()) outcome.newText = std::move(text);
            }
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        outcome.done = true;
    }

    // The second half, in walk order. False when the outcome cannot stand for what processFile
    // would do now (the worker failed or was stopped, the file changed since the worker opened
    // it, the new file could not be named): the caller then treats the file by processFile.
    bool finish(FileOutcome& outcome) {
        if (!outcome.done || outcome.failure || !outcome.source) return false;
        const FileForRewrite& source = *outcome.source;
        if (treated_.count(source.place()) != 0 || !outcome.changed) return true;
        if (dryRun_) {
            plan(source, outcome.path);
            return true;
        }
        if (!outDir_.empty()) {
            writeBelowOutputFolder(outcome.path, outcome.baseDir, outcome.newText);
            return true;
        }
        // A file changed since the worker opened it, if only by a hard link of it being
        // replaced, is opened and read again.
        if (outcome.prepared.ready()) {
            if (!source.putInPlace(outcome.prepared)) return false;
        } else {
            if (!source.stillAsOpened()) return false;
            source.replace(outcome.newText);
        }
        treated_.insert(source.place());
        report(outcome.path);
        return true;
    }

private:
    // Reads the file into `text` and applies the rules to it; false when the rules leave it as
    // it is. The text read is not kept beside the result: the file itself tells whether the
    // rules changed anything.
    bool rewrite(const FileForRewrite& source, const std::string& file, std::string& text) const {
        text = source.read();
        checkEncoding(file, text);
        return engine_.applyRulesTo(text, file) && !source.holds(text);
    }

    void plan(const FileForRewrite& source, const std::string& file) {
        treated_.insert(source.place());
        out_ << "Plan: update " << printableText(file) << '\n';
    }

    void writeBelowOutputFolder(const std::string& file, const std::string& baseDir, const std::string& newText) {
        const std::string relative = relativePath(file, baseDir);
        if (!staysInside(relative)) {
            throw Failure("refusing to write " + printableText(file) + ": its destination " +
                          printableText(joinPath(outDir_, relative)) + " lies outside the output folder " +
                          printableText(outDir_));
        }
        treated_.insert(output_.write(relative, newText));
        report(joinPath(outDir_, relative));
    }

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

// The files of a walk shared among worker threads: each is given to the window as the walk
// meets it and finished in walk order, so that the run prints, writes and fails exactly as a
// run on one thread does. A file that the window cannot finish is treated again on the calling
// thread, with every worker paused and every later file to be done again, so that what it
// meets is what it would have met alone.
class SharedRewrite {
public:
    SharedRewrite(FileRewriter& rewriter, unsigned threads, size_t maxFiles, size_t maxBytes)
        : rewriter_(rewriter), maxFiles_(maxFiles), window_(threads, maxBytes) {}

    void treat(const std::string& file, const std::string& baseDir) {
        if (alone_) {
            rewriter_.processFile(file, baseDir);
            return;
        }
        while (window_.size() >= maxFiles_) finishFirst();
        outcomes_.push_back(std::make_unique<FileOutcome>(file, baseDir));
        FileOutcome* outcome = outcomes_.back().get();
        window_.give([this, outcome](WorkRoom& room) { rewriter_.prepare(*outcome, room); });
    }

    // Whether any worker thread could be started.
    bool working() const noexcept { return window_.threads() > 0; }

    // Finishes every file given, in order.
    void finishAll() {
        while (window_.size() > 0) finishFirst();
    }

    // From now on each file is treated whole when it is met, after every file given so far.
    void treatAloneFromNowOn() {
        finishAll();
        alone_ = true;
    }

private:
    void finishFirst() {
        window_.waitFirst();
        FileOutcome& first = *outcomes_.front();
        if (!rewriter_.finish(first)) {
            window_.pauseAndRestartLater();
            for (size_t i = 1; i < outcomes_.size(); ++i) outcomes_[i]->forget();
            rewriter_.processFile(first.path, first.baseDir);
            window_.resume();
        }
        window_.takeFirst();
        // Closing the file read, which the new one has replaced, has the system free it: a worker
        // does that.
        std::shared_ptr<FileOutcome> finished(std::move(outcomes_.front()));
        outcomes_.pop_front();
        window_.giveChore([finished] {});
    }

    FileRewriter& rewriter_;
    size_t maxFiles_;
    bool alone_ = false;
    // Declared before the window, so that the workers are stopped before the outcomes go.
    std::deque<std::unique_ptr<FileOutcome>> outcomes_;
    WorkWindow window_;
};

// Files in flight by default: enough that a large file at the head of the window leaves the
// workers files to go on with, and few enough that their descriptors (at most four each: the
// folder, the file, the new file and one briefly opened) stay well within the process's limit.
size_t defaultWindowFiles(unsigned threads) {
    size_t files = 64 * size_t{threads};
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const size_t spare = limit.rlim_cur > 128 ? static_cast<size_t>(limit.rlim_cur) - 128 : 0;
        files = std::min(files, spare / 4);
    }
    return std::max<size_t>(files, 2);
}

// Whether `root` is reached through the output folder, by the path as written or once its
// links are followed: writing there could change what the walk finds ahead of it.
bool reachedThroughFolder(const std::string& root, const std::string& folder) {
    struct stat target {};
    if (::stat(folder.c_str(), &target) != 0) return false;
    auto throughIt = [&target](const std::string& path) {
        std::string prefix = isAbsolutePath(path) ? "/" : "";
        for (const std::string_view part : splitText(path, "/", EmptyPieces::Drop)) {
            prefix = joinPath(prefix, std::string(part));
            struct stat st {};
            if (::stat(prefix.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
                return true;
            }
        }
        return false;
    };
    std::error_code unresolved;
    const std::filesystem::path resolved = std::filesystem::canonical(root, unresolved);
    std::error_code noWorkingFolder;
    const std::filesystem::path absolute = std::filesystem::absolute(root, noWorkingFolder);
    return (!noWorkingFolder && throughIt(absolute.string())) || (!unresolved && throughIt(resolved.string()));
}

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

    const bool toOutputFolder = !options.dryRun && !options.outDir.empty();
    const unsigned threads = gTuning.threads != 0 ? gTuning.threads : usableCores();
    std::optional<SharedRewrite> shared;
    if (threads > 1 && !(toOutputFolder && reachedThroughFolder(path, options.outDir))) {
        shared.emplace(rewriter, threads, gTuning.windowFiles != 0 ? gTuning.windowFiles : defaultWindowFiles(threads),
                       gTuning.windowBytes);
        if (!shared->working()) shared.reset();
    }
    // A failure of a file (or an interruption) ends the walk at once; a failure of the walk
    // itself comes after every file met before it.
    bool fileFailed = false;
    auto asFileFailure = [&fileFailed](const auto& step) {
        try {
            step();
        } catch (...) {
            fileFailed = true;
            throw;
        }
    };

    WalkOptions walk;
    if (!options.outDir.empty()) {
        // The output folder is left out of the walk when it lies inside the target folder;
        // it may be made during the walk, so it is looked up each time a folder is entered.
        walk.enter = [&options](const FolderEntry& entry) {
            struct stat st {};
            return ::stat(options.outDir.c_str(), &st) != 0 || st.st_dev != entry.device || st.st_ino != entry.inode;
        };
    }
    if (shared && toOutputFolder) {
        // A link may lead into the output folder, where the files written change what the walk
        // finds: from the first link on, each file is treated when it is met, as it is alone.
        walk.beforeLink = [&] { asFileFailure([&] { shared->treatAloneFromNowOn(); }); };
    }
    try {
        walkFolderTree(
            path,
            [&](const FolderEntry& entry) {
                asFileFailure([&] {
                    throwIfInterrupted();
                    if (entry.isFolder) return;
                    const std::string_view extension = extensionOf(entry.path);
                    for (const std::string& wanted : extensionList) {
                        if (wanted != extension) continue;
                        if (shared) {
                            shared->treat(entry.path, path);
                        } else {
                            rewriter.processFile(entry.path, path);
                        }
                        break;
                    }
                });
            },
            walk);
        if (shared) shared->finishAll();
    } catch (...) {
        if (fileFailed || !shared) throw;
        const std::exception_ptr walkFailure = std::current_exception();
        shared->finishAll();
        std::rethrow_exception(walkFailure);
    }
}

void setRewriteTuning(const RewriteTuning& tuning) { gTuning = tuning; }

RewriteTuning rewriteTuning() { return gTuning; }

}  // namespace varnolt
