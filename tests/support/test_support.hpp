#pragma once
// Shared helpers for tests: scratch folders, small files, and running the built program.
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace varnolt::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() joined with a relative path.
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

// Sets or removes environment variables for its lifetime and restores the previous values.
// Programs started meanwhile inherit the change.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Switches the working folder for its lifetime and switches back.
class ScopedWorkingFolder {
public:
    explicit ScopedWorkingFolder(const std::string& path);
    ~ScopedWorkingFolder();
    ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
    ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

private:
    std::string previous_;
};

// Writes a file whole, making its missing parent folders.
void writeFile(const std::string& path, const std::string& content);
// Reads a file whole; fails the test when it cannot.
std::string readFile(const std::string& path);
void makeFolders(const std::string& path);

// Makes `root` and the entries below it, named by relative paths: a name ending in "/" is a
// folder, "name->target" a symbolic link to target, anything else a file holding `content`.
// Missing parent folders are made.
void makeTree(const std::string& root, const std::vector<std::string>& names, const std::string& content = "");
// Makes `root` and the rule files below it, named by relative paths, each an empty rule set.
void makeRulesTree(const std::string& root, const std::vector<std::string>& files);

// The names directly inside a folder; throws when it cannot be listed.
std::set<std::string> namesIn(const std::string& folder);

struct ProgramRun {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs `program` with the arguments (the program name is added first) in the working folder
// `cwd`, with extra environment settings, and captures both streams and the exit status.
ProgramRun runCommand(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                      const std::map<std::string, std::string>& env = {});

// runCommand with the program started on the listed CPUs only; an empty list leaves it on
// those of the test process.
ProgramRun runCommand(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                      const std::map<std::string, std::string>& env, const std::vector<int>& cpus);

// The CPUs the test process may run on, in increasing order.
std::vector<int> allowedCpus();

// Runs the built varnolt program. TMPDIR is set to `<cwd>/tmp` (not made) unless `env` sets
// it, so that no test ever touches the user's real download cache.
ProgramRun runVarnolt(const std::vector<std::string>& args, const std::string& cwd,
                      std::map<std::string, std::string> env = {});
// runVarnolt on the listed CPUs only, as runCommand starts a program on them.
ProgramRun runVarnolt(const std::vector<std::string>& args, const std::string& cwd,
                      std::map<std::string, std::string> env, const std::vector<int>& cpus);

// Runs a shell command for test set-up (never the program under test); fails the test on a
// non-zero status.
void shell(const std::string& command, const std::string& cwd);

// Collects what the code under test writes to std::cout for its lifetime.
class CoutCapture {
public:
    CoutCapture() : previous_(std::cout.rdbuf(text_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(previous_); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;
    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf* previous_;
};

// Runs git with the arguments in `cwd`; throws with git's output when it fails.
void git(const std::vector<std::string>& args, const std::string& cwd);
// Commits everything in the work tree `work` under a test identity.
void commitAll(const std::string& work, const std::string& message);

// The message of the std::runtime_error that `action` throws; empty when it throws none.
std::string failureOf(const std::function<void()>& action);

// The lines of a text, sorted: for output whose order follows the platform's listing order.
std::vector<std::string> sortedLines(const std::string& text);
// A list sorted, for the same reason.
std::vector<std::string> sorted(std::vector<std::string> items);

// Gives git, in this process and in the programs it starts, a configuration of the test's own
// (HOME at `home`, made here; no system configuration; no prompts) and nothing of the machine's.
void isolateGit(const std::string& home);

}  // namespace varnolt::test
