#include "app/rewrite_targets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "tests/support/file_tree.hpp"
#include "tests/support/test_support.hpp"
#include "text/failure.hpp"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using test::TreeItem;

// However the files are shared among threads, a run must print, fail and leave exactly what
// the one-thread run does. Each tree is made afresh, the same way in the same place, before
// each run; the tiny windows make workers wait for the caller at almost every file.
const RewriteTuning kOneThread{1, 0, size_t{64} << 20};
const RewriteTuning kOtherTunings[] = {
    {4, 2, 1},
    {4, 1000, size_t{1} << 30},
    RewriteTuning{},  // one thread per core the process may run on
};

std::string tuningName(const RewriteTuning& t) {
    return "threads " + std::to_string(t.threads) + ", window of " + std::to_string(t.windowFiles) + " files and " +
           std::to_string(t.windowBytes) + " bytes";
}

enum class Mode { DryRun, InPlace, OutputOutside, OutputInside };
const Mode kModes[] = {Mode::DryRun, Mode::InPlace, Mode::OutputOutside, Mode::OutputInside};

std::string modeName(Mode mode) {
    switch (mode) {
        case Mode::DryRun: return "dry run";
        case Mode::InPlace: return "in place";
        case Mode::OutputOutside: return "output folder beside the target";
        case Mode::OutputInside: return "output folder inside the target";
    }
    return "";
}
// Where a run writes a walked file ("" for a dry run), and the line it prints for it.
std::string writtenPath(Mode mode, const std::string& walked) {
    switch (mode) {
        case Mode::DryRun: return "";
        case Mode::InPlace: return walked;
        case Mode::OutputOutside: return "out/" + walked;
        case Mode::OutputInside: return "t/out/" + walked;
    }
    return "";
}
std::string lineFor(Mode mode, const std::string& walked) {
    return mode == Mode::DryRun ? "Plan: update " + walked : "Updated: " + writtenPath(mode, walked);
}

// A text as the rule makes it: each "old" followed by a "!".
std::string rewritten(const std::string& text) {
    std::string out;
    size_t from = 0;
    for (size_t at = text.find("old"); at != std::string::npos; at = text.find("old", from)) {
        out += text.substr(from, at + 3 - from) + "!";
        from = at + 3;
    }
    return out + text.substr(from);
}

// The files of a tree that a run asks for and whose text the rules change.
std::vector<std::string> changingFiles(const std::vector<TreeItem>& items) {
    std::vector<std::string> files;
    for (const TreeItem& item : items) {
        const bool wanted = item.path.ends_with(".py") || item.path.ends_with(".h");
        if (item.kind == TreeItem::Kind::File && wanted && rewritten(item.text) != item.text) {
            files.push_back(item.path);
        }
    }
    return files;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct RunResult {
    std::string out;
    std::string failureType;  // empty when the run succeeds
    std::string failure;
    test::TreeState before;
    test::TreeState after;
};

// What the one-thread run must give, stated on its own, so that two runs that are wrong the
// same way still fail.
struct OneThread {
    std::optional<std::vector<std::string>> lines;  // unset where the walk order picks the names printed
    bool ordered = false;                           // the lines in this order, else in any
    std::map<std::string, std::string> written;     // every file the run writes, with its bytes
    std::string failure;                            // the failure's message; empty when it succeeds
};

class ParallelRewrite : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = rewriteTuning();
        // "old" gains a "!" each time a text is treated, so that a file treated twice shows it.
        engine_.rules.push_back({"replace", "old", "old!"});
    }
    void TearDown() override { setRewriteTuning(saved_); }

    RunResult runOnce(const std::vector<TreeItem>& items, Mode mode, const RewriteTuning& tuning) {
        for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
        test::makeItems(dir.path(), items);
        Options options;
        options.path = "t";
        options.extensions = ".py,.h";
        options.dryRun = mode == Mode::DryRun;
        options.inPlace = mode == Mode::InPlace;
        if (mode == Mode::OutputOutside) options.outDir = "out";
        if (mode == Mode::OutputInside) options.outDir = "t/out";

        RunResult r;
        r.before = test::treeState(dir.path());
        setRewriteTuning(tuning);
        std::ostringstream out;
        try {
            rewriteTargets(options, engine_, out);
        } catch (const std::exception& e) {
            r.failureType = typeid(e).name();
            r.failure = e.what();
        }
        setRewriteTuning(saved_);
        r.out = out.str();
        r.after = test::treeState(dir.path());
        return r;
    }

    // Runs the tree with every tuning and compares each run with the one-thread run, which it
    // returns.
    RunResult runEveryWay(const std::vector<TreeItem>& items, Mode mode) {
        const RunResult reference = runOnce(items, mode, kOneThread);
        EXPECT_EQ(test::temporariesIn(reference.after), std::vector<std::string>{});
        for (const RewriteTuning& tuning : kOtherTunings) {
            SCOPED_TRACE(tuningName(tuning));
            const RunResult r = runOnce(items, mode, tuning);
            EXPECT_EQ(r.out, reference.out);
            EXPECT_EQ(r.failureType, reference.failureType);
            EXPECT_EQ(r.failure, reference.failure);
            EXPECT_EQ(test::describe(r.after), test::describe(reference.after));
            EXPECT_EQ(test::temporariesIn(r.after), std::vector<std::string>{});
        }
        return reference;
    }

    // The changing files of a tree in walk order: the lines of a one-thread dry run.
    std::vector<std::string> walkOrder(const std::vector<TreeItem>& items) {
        std::vector<std::string> files;
        const RunResult dry = runOnce(items, Mode::DryRun, kOneThread);
        EXPECT_EQ(dry.failure, "");
        for (const std::string& line : linesOf(dry.out)) files.push_back(line.substr(lineFor(Mode::DryRun, "").size()));
        return files;
    }

    static void expectOneThread(const RunResult& r, const OneThread& expected) {
        if (expected.lines) {
            EXPECT_EQ(expected.ordered ? linesOf(r.out) : test::sorted(linesOf(r.out)),
                      expected.ordered ? *expected.lines : test::sorted(*expected.lines));
        }
        EXPECT_EQ(r.failure, expected.failure);
        EXPECT_EQ(r.failureType, expected.failure.empty() ? "" : typeid(Failure).name());
        // Nothing but the written files and the folders made for them changes.
        std::set<std::string> changed;
        for (const auto& [path, bytes] : expected.written) {
            changed.insert(path);
            for (fs::path folder = fs::path(path).parent_path(); !folder.empty(); folder = folder.parent_path()) {
                if (r.before.count(folder.string()) == 0) changed.insert(folder.string());
            }
            const auto it = r.after.find(path);
            ASSERT_NE(it, r.after.end()) << path;
            EXPECT_EQ(it->second.bytes, bytes) << path;
            // A file written over keeps its permission bits.
            const auto was = r.before.find(path);
            if (was != r.before.end()) {
                EXPECT_EQ(it->second.mode, was->second.mode) << path;
            }
        }
        EXPECT_EQ(test::changedEntries(r.before, r.after), std::vector<std::string>(changed.begin(), changed.end()));
    }

    test::TempDir dir;
    test::ScopedWorkingFolder inDir{dir.path()};
    MigrationEngine engine_;
    RewriteTuning saved_;
};

// The bytes a run writes for each of the changing files of `items` listed in `walked`.
std::map<std::string, std::string> writtenFor(const std::vector<TreeItem>& items,
                                              const std::vector<std::string>& walked, Mode mode) {
    std::map<std::string, std::string> written;
    if (mode == Mode::DryRun) return written;
    for (const std::string& path : walked) {
        for (const TreeItem& item : items) {
            if (item.path == path) written[writtenPath(mode, path)] = rewritten(item.text);
        }
    }
    return written;
}

TEST_F(ParallelRewrite, ManyFilesInNestedFolders) {
    const std::vector<TreeItem> items = test::sourceFiles("t", 40);
    const std::vector<std::string> changing = changingFiles(items);
    ASSERT_GT(changing.size(), size_t{20});
    for (const Mode mode : kModes) {
        SCOPED_TRACE(modeName(mode));
        std::vector<std::string> lines;
        for (const std::string& path : changing) lines.push_back(lineFor(mode, path));
        expectOneThread(runEveryWay(items, mode), {lines, false, writtenFor(items, changing, mode), ""});
    }
}

// A file reached through a link to it, a link to a link, a link to its folder, and directly,
// is treated once where it is: written once in place and listed once by a dry run. An output
// folder run writes each path the walk meets. An output folder inside the target is left out
// of the walk, here one that is there before the run.
TEST_F(ParallelRewrite, FilesMetMoreThanOnce) {
    const std::vector<TreeItem> items = {
        {"t/real/a.py", TreeItem::Kind::File, "a old\n", 0640},
        {"t/real/b.h", TreeItem::Kind::File, "b old\n", 0600},
        {"t/link.py", TreeItem::Kind::Link, "real/a.py"},
        {"t/chain.py", TreeItem::Kind::Link, "link.py"},
        {"t/linked", TreeItem::Kind::Link, "real"},
        {"t/real/up", TreeItem::Kind::Link, ".."},  // a loop: visited, never entered
        {"t/z/c.py", TreeItem::Kind::File, "c old\n"},
        {"t/z/to-c.py", TreeItem::Kind::Link, "../z/c.py"},
        {"t/out/kept.py", TreeItem::Kind::File, "kept old\n"},
        {"t/out/t/z/c.py", TreeItem::Kind::File, "stale old\n"},
    };
    const std::map<std::string, std::string> inPlace = {{"t/real/a.py", "a old!\n"},
                                                         {"t/real/b.h", "b old!\n"},
                                                         {"t/z/c.py", "c old!\n"},
                                                         {"t/out/kept.py", "kept old!\n"},
                                                         {"t/out/t/z/c.py", "stale old!\n"}};
    // Each path the walk meets, with the text found there.
    const std::map<std::string, std::string> met = {
        {"t/real/a.py", "a old\n"},   {"t/real/b.h", "b old\n"},   {"t/link.py", "a old\n"},
        {"t/chain.py", "a old\n"},    {"t/linked/a.py", "a old\n"}, {"t/linked/b.h", "b old\n"},
        {"t/z/c.py", "c old\n"},      {"t/z/to-c.py", "c old\n"},   {"t/out/kept.py", "kept old\n"},
        {"t/out/t/z/c.py", "stale old\n"},
    };
    for (const Mode mode : kModes) {
        SCOPED_TRACE(modeName(mode));
        const RunResult r = runEveryWay(items, mode);
        OneThread expected;
        if (mode == Mode::DryRun || mode == Mode::InPlace) {
            EXPECT_EQ(linesOf(r.out).size(), inPlace.size()) << r.out;
            if (mode == Mode::InPlace) expected.written = inPlace;
        } else {
            expected.lines.emplace();
            for (const auto& [path, text] : met) {
                if (mode == Mode::OutputInside && path.starts_with("t/out/")) continue;
                expected.lines->push_back(lineFor(mode, path));
                expected.written[writtenPath(mode, path)] = rewritten(text);
            }
        }
        expectOneThread(r, expected);
    }
}

// Two names of one file are two places: each is treated, in place each becomes a file of its
// own.
TEST_F(ParallelRewrite, HardLinksAreTwoNames) {
    const std::vector<TreeItem> items = {
        {"t/h1.py", TreeItem::Kind::File, "h old\n", 0640},
        {"t/h3.py", TreeItem::Kind::HardLink, "t/h1.py"},
        {"t/sub/h2.py", TreeItem::Kind::HardLink, "t/h1.py"},
        {"t/sub/s.py", TreeItem::Kind::File, "s old\n"},
    };
    const std::vector<std::string> names = {"t/h1.py", "t/h3.py", "t/sub/h2.py", "t/sub/s.py"};
    for (const Mode mode : kModes) {
        SCOPED_TRACE(modeName(mode));
        std::vector<std::string> lines;
        std::map<std::string, std::string> written;
        for (const std::string& name : names) {
            lines.push_back(lineFor(mode, name));
            if (mode != Mode::DryRun) written[writtenPath(mode, name)] = name == "t/sub/s.py" ? "s old!\n" : "h old!\n";
        }
        const RunResult r = runEveryWay(items, mode);
        expectOneThread(r, {lines, false, written, ""});
        if (mode == Mode::InPlace) {
            EXPECT_EQ(r.after.at("t/h3.py").mode, mode_t{0640});
            EXPECT_EQ(r.after.at("t/sub/h2.py").sameFileAs, "");
        }
    }
}

// A listing that fails midway ends the run after every file met before it is treated, in every
// mode: the files in flight when the walk fails are finished first.
TEST_F(ParallelRewrite, AFailureOfTheWalkComesAfterTheFilesMetBeforeIt) {
    std::vector<TreeItem> items = test::sourceFiles("t", 40);
    items.push_back({"t/d/e/bad\xFF.py", TreeItem::Kind::File, "old\n", 0644});
    for (const Mode mode : kModes) {
        SCOPED_TRACE(modeName(mode));
        const RunResult r = runEveryWay(items, mode);
        EXPECT_EQ(r.failure, "cannot list folder 't/d/e': the name bad\\xFF.py is not valid UTF-8");
        EXPECT_FALSE(r.out.empty()) << "no file comes before the failing listing in the walk";
    }
}

// A fault that a run meets in one file, and the failure it gives for it.
struct Fault {
    std::string name;
    std::function<void(TreeItem&)> make;
    std::function<std::string(const std::string& path)> message;
};

class ParallelRewriteFailure : public ParallelRewrite {
protected:
    // A file that fails ends the run: the files before it in walk order are treated and have
    // their lines, the failing one and every later one are left as they are, and nothing is made
    // for them. The fault is put at the first, a middle and the last changing file.
    void failAtFirstMiddleAndLast(const Fault& fault, size_t files = 40) {
        const std::vector<TreeItem> clean = test::sourceFiles("t", files);
        const std::vector<std::string> order = walkOrder(clean);
        ASSERT_EQ(test::sorted(order), test::sorted(changingFiles(clean)));
        for (const size_t at : {size_t{0}, order.size() / 2, order.size() - 1}) {
            std::vector<TreeItem> items = clean;
            for (TreeItem& item : items) {
                if (item.path == order[at]) fault.make(item);
            }
            const std::vector<std::string> before(order.begin(), order.begin() + static_cast<long>(at));
            for (const Mode mode : kModes) {
                SCOPED_TRACE(fault.name + " at " + order[at] + ", walk place " + std::to_string(at) + ", " +
                             modeName(mode));
                std::vector<std::string> lines;
                for (const std::string& path : before) lines.push_back(lineFor(mode, path));
                expectOneThread(runEveryWay(items, mode),
                                {lines, true, writtenFor(items, before, mode), fault.message(order[at])});
            }
        }
    }
};

TEST_F(ParallelRewriteFailure, InvalidUtf8) {
    failAtFirstMiddleAndLast({"invalid UTF-8", [](TreeItem& item) { item.text = "caf\xE9 old\n"; },
                              [](const std::string& path) { return path + ": Invalid UTF-8 sequence at byte 3"; }});
}

TEST_F(ParallelRewriteFailure, NamedPipe) {
    failAtFirstMiddleAndLast({"a named pipe", [](TreeItem& item) { item.kind = TreeItem::Kind::Pipe; },
                              [](const std::string& path) { return "cannot read " + path + ": not a regular file"; }});
}

// A rule that makes 64 MiB of each "@" takes any text that holds one past its bound at once.
// Every text the rules are applied to costs a pass over so long a rule: a smaller tree keeps
// the test quick.
TEST_F(ParallelRewriteFailure, TextGrownPastItsBound) {
    engine_.rules.push_back({"replace", "@", std::string(size_t{64} << 20, '#')});
    failAtFirstMiddleAndLast({"a text grown past its bound", [](TreeItem& item) { item.text = "@ old\n"; },
                              [](const std::string& path) {
                                  return path + ": rule 2 (replace \"@\" \"" + std::string(60, '#') +
                                         "...\") grows the text past 67108864 bytes";
                              }},
                             12);
}

}  // namespace
}  // namespace varnolt
