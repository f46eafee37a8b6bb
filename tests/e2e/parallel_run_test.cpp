// The built program prints, fails and leaves the same whether it may run on one CPU or on all
// of them, and so with one thread or one per CPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/file_tree.hpp"
#include "tests/support/test_support.hpp"

namespace varnolt::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class ParallelRun : public ::testing::Test {
protected:
    struct Result {
        ProgramRun run;
        TreeState before;
        TreeState after;
    };

    // Makes the tree afresh, the same way in the same place, and runs the program over it.
    Result runOn(const std::vector<TreeItem>& items, const std::vector<std::string>& args,
                 const std::vector<int>& cpus) {
        for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
        writeFile(dir / "rules/0-1.sdl", "ruleset {\n    replace \"old\" \"old!\"\n}\n");
        makeItems(dir.path(), items);
        Result r;
        r.before = treeState(dir.path());
        std::vector<std::string> all = {"-f", "0", "-t", "1", "-p", "t"};
        all.insert(all.end(), args.begin(), args.end());
        r.run = runVarnolt(all, dir.path(), {}, cpus);
        r.after = treeState(dir.path());
        return r;
    }

    TempDir dir;
    const std::vector<int> every = allowedCpus();
    const std::vector<int> one = {every.front()};
    const std::string pathLine = "Migration path: 0 -> 1 using [\"rules/0-1.sdl\"]";
};

TEST_F(ParallelRun, TheProgramStartsOnTheCpusAsked) {
    EXPECT_EQ(runCommand("nproc", {}, dir.path(), {}, one).out, "1\n");
    EXPECT_EQ(runCommand("nproc", {}, dir.path(), {}, every).out, std::to_string(every.size()) + "\n");
}

TEST_F(ParallelRun, EveryCpuGivesWhatOneCpuGives) {
    const std::vector<TreeItem> clean = sourceFiles("t", 40);
    // The files that change in walk order, as a dry run lists them.
    std::vector<std::string> order;
    const Result dry = runOn(clean, {"-d"}, one);
    ASSERT_EQ(dry.run.status, 0) << dry.run.err;
    for (const std::string& line : linesOf(dry.run.out)) {
        if (line.starts_with("Plan: update ")) order.push_back(line.substr(13));
    }
    ASSERT_GT(order.size(), size_t{20});
    const size_t middle = order.size() / 2;
    std::vector<TreeItem> faulty = clean;
    for (TreeItem& item : faulty) {
        if (item.path == order[middle]) item.text = "caf\xE9 old\n";
    }

    struct Case {
        std::string name;
        std::vector<TreeItem> items;
        std::vector<std::string> args;
        std::string written;  // what the written paths begin with, before the walked path
        size_t treated;       // how many files in walk order are treated
        std::string err;
    };
    const std::string invalid = "varnolt: " + order[middle] + ": Invalid UTF-8 sequence at byte 3\n";
    const std::vector<Case> cases = {
        {"in place, failing in the middle", faulty, {"-i"}, "", middle, invalid},
        {"output folder", clean, {"-o", "out"}, "out/", order.size(), ""},
        {"output folder inside the target, failing in the middle", faulty, {"-o", "t/out"}, "t/out/", middle, invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result pinned = runOn(c.items, c.args, one);
        // On one CPU: the lines of the files before the failing one, in walk order, and those
        // files alone written, with the folders made for them.
        std::string out = pathLine + "\n";
        std::vector<std::string> changed;
        for (size_t i = 0; i < c.treated; ++i) {
            const std::string written = c.written + order[i];
            out += "Updated: " + written + "\n";
            changed.push_back(written);
            for (fs::path folder = fs::path(written).parent_path(); !folder.empty(); folder = folder.parent_path()) {
                if (pinned.before.count(folder.string()) == 0) changed.push_back(folder.string());
            }
        }
        std::sort(changed.begin(), changed.end());
        changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
        EXPECT_EQ(pinned.run.status, c.err.empty() ? 0 : 1);
        EXPECT_EQ(pinned.run.out, out);
        EXPECT_EQ(pinned.run.err, c.err);
        EXPECT_EQ(changedEntries(pinned.before, pinned.after), changed);

        const Result spread = runOn(c.items, c.args, every);
        EXPECT_EQ(spread.run.status, pinned.run.status);
        EXPECT_EQ(spread.run.out, pinned.run.out);
        EXPECT_EQ(spread.run.err, pinned.run.err);
        EXPECT_EQ(describe(spread.after), describe(pinned.after));
        EXPECT_EQ(temporariesIn(spread.after), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace varnolt::test
