/*
 * Helpers that tests share: scratch folders, scoped changes to process-wide state (environment,
 * working folder, CPU affinity) that destructors undo, small file and tree builders, and the
 * running of external programs. runCommand is the core. It builds argv and a merged environment,
 * spawns the program with stdout and stderr on pipes while the working folder and CPUs are
 * switched around the spawn, then drains both pipes until both close and waits for the exit
 * status. runVarnolt, shell and git are thin layers over it. Because the scoped classes change the
 * whole process, a second thread would see their changes.
 */
#include "tests/support/test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

extern char** environ;

namespace varnolt::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable buffer,
    // which tmpl.data() provides.
    std::string tmpl = (fs::temp_directory_path() / "varnolt-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave folders without rights behind; give them back before removal.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, so a link to a folder would count as a folder; the
        // is_symlink check keeps rights from being added to a target outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            // remove_all needs write and search rights on a folder to delete its entries; add only
            // grants the owner's bits and keeps the others. Errors go to ec, so the destructor
            // never throws.
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    // The iterator never visits the root itself, so its rights are restored separately.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

// Each name appears in saved_ only once, so each gets back the value it had before its first set
// or unset.
ScopedEnvironment::~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}

// Only the first change of a name is recorded. Example: HOME=/a, then set(HOME, /b) and set(HOME,
// /c) keep /a, and the destructor restores /a, not /b.
void ScopedEnvironment::remember(const std::string& name) {
    for (const auto& entry : saved_) {
        if (entry.first == name) return;
    }
    const char* value = std::getenv(name.c_str());
    // nullopt marks a variable that did not exist, which the destructor unsets rather than setting
    // to an empty value.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
}

// previous_ is read before switching; if the switch throws, the object is never built, so no
// destructor switches back.
ScopedWorkingFolder::ScopedWorkingFolder(const std::string& path) : previous_(fs::current_path().string()) {
    fs::current_path(path);
}

ScopedWorkingFolder::~ScopedWorkingFolder() {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing, for example when the previous folder
    // has been removed in the meantime.
    fs::current_path(previous_, ec);
}

void makeFolders(const std::string& path) { fs::create_directories(path); }

void makeTree(const std::string& root, const std::vector<std::string>& names, const std::string& content) {
    makeFolders(root);
    for (const std::string& name : names) {
        // The arrow is checked first, so a name holding "->" is a link even if it ends in "/".
        // Example: "sub/l->../x" makes root/sub/l pointing to "../x", resolved from sub.
        const size_t arrow = name.find("->");
        if (arrow != std::string::npos) {
            const fs::path link = root + "/" + name.substr(0, arrow);
            // create_symlink makes no parent folders itself.
            fs::create_directories(link.parent_path());
            fs::create_symlink(name.substr(arrow + 2), link);
        } else if (name.ends_with('/')) {
            makeFolders(root + "/" + name);
        } else {
            writeFile(root + "/" + name, content);
        }
    }
}

void makeRulesTree(const std::string& root, const std::vector<std::string>& files) {
    makeTree(root, files, "ruleset {}\n");
}

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

void writeFile(const std::string& path, const std::string& content) {
    fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    // trunc replaces any earlier content, so the file holds exactly `content`.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Stream state is checked after the write, so a failure to open and a failure to write both
    // throw.
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // ADD_FAILURE is non-fatal: the test goes on with an empty text.
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

namespace {

// Gives the calling thread the CPUs of a list for its lifetime, and then its own again; an
// empty list changes nothing. A program started meanwhile inherits them.
class ScopedCpus {
public:
    // An empty list leaves active_ false, so neither the constructor nor the destructor touches
    // affinity.
    explicit ScopedCpus(const std::vector<int>& cpus) : active_(!cpus.empty()) {
        if (!active_) return;
        // The current set is saved before any change so the destructor can restore it.
        if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0) throw std::runtime_error("sched_getaffinity failed");
        cpu_set_t wanted;
        CPU_ZERO(&wanted);
        for (const int cpu : cpus) CPU_SET(cpu, &wanted);
        // The kernel rejects a set holding none of the CPUs the process may use; errno says why.
        if (::sched_setaffinity(0, sizeof wanted, &wanted) != 0) {
            throw std::runtime_error(std::string("sched_setaffinity failed: ") + std::strerror(errno));
        }
    }
    ~ScopedCpus() {
        if (active_) ::sched_setaffinity(0, sizeof saved_, &saved_);
    }
    ScopedCpus(const ScopedCpus&) = delete;
    ScopedCpus& operator=(const ScopedCpus&) = delete;

private:
    bool active_;
    cpu_set_t saved_{};
};

}  // namespace

ProgramRun runCommand(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                      const std::map<std::string, std::string>& env) {
    return runCommand(program, args, cwd, env, {});
}

std::vector<int> allowedCpus() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("sched_getaffinity failed");
    std::vector<int> cpus;
    // Every index below CPU_SETSIZE is checked in rising order, so the result is sorted.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
    return cpus;
}

ProgramRun runCommand(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                      const std::map<std::string, std::string>& env, const std::vector<int>& cpus) {
    int outPipe[2];
    int errPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) throw std::runtime_error("pipe failed");

    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers into argvText stay valid because argvText is not resized after this.
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    // A map keyed by name lets entries of `env` override inherited ones of the same name;
    // inherited strings without "=" are dropped, and the result is ordered by name.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string kv(*e);
        size_t eq = kv.find('=');
        if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) merged[k] = v;
    std::vector<std::string> envText;
    for (const auto& [k, v] : merged) envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    // Standard input is /dev/null, so a program that reads input sees its end instead of waiting
    // on the test's own input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    // posix_spawn has no portable "change folder" action, nor one that sets the CPUs, so the
    // test process switches its own working folder and CPUs around the spawn (tests run on one
    // thread), and the program starts with them.
    pid_t pid = 0;
    int rc = 0;
    {
        const ScopedWorkingFolder inCwd(cwd);
        const ScopedCpus onCpus(cpus);
        // Destruction runs in reverse order: CPUs are restored, then the folder. A relative
        // program path containing a slash is resolved against cwd, since that is the current
        // folder at this point.
        rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    }
    // The parent's write ends are closed next; while they stay open, read never sees end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // posix_spawnp returns the error number itself rather than setting errno, hence strerror(rc).
    if (rc != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }

    ProgramRun run;
    // Both pipes are watched together, so a program that fills one pipe's buffer while the other
    // is being waited on cannot stall the run.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    char buf[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed stream gets fd -1, which poll ignores.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            // A read of 0 (every writer closed) or an error ends that stream.
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Normal exits give their code; a signal gives 128 plus its number, as shells report it.
    // Example: SIGKILL (9) gives 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

ProgramRun runVarnolt(const std::vector<std::string>& args, const std::string& cwd,
                      std::map<std::string, std::string> env) {
    return runVarnolt(args, cwd, std::move(env), {});
}

ProgramRun runVarnolt(const std::vector<std::string>& args, const std::string& cwd,
                      std::map<std::string, std::string> env, const std::vector<int>& cpus) {
    // TMPDIR is only added when `env` lacks it, so a caller's choice wins over this default.
    if (env.find("TMPDIR") == env.end()) {
        env["TMPDIR"] = cwd + "/tmp";  // made by the program only when it needs its cache
    }
    return runCommand(VARNOLT_BINARY, args, cwd, env, cpus);
}

void shell(const std::string& command, const std::string& cwd) {
    ProgramRun run = runCommand("/bin/sh", {"-c", command}, cwd);
    // ASSERT_EQ returns only from shell; the caller goes on unless it checks for a fatal failure.
    ASSERT_EQ(run.status, 0) << command << "\n" << run.out << run.err;
}

std::string failureOf(const std::function<void()>& action) {
    // Only std::runtime_error and its subclasses are caught; other exceptions reach the caller. A
    // thrown empty message looks like no throw.
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline splits at '\n': a last line without one is kept, and a trailing newline adds no
    // empty line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return sorted(std::move(lines));
}

std::vector<std::string> sorted(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return items;
}

void git(const std::vector<std::string>& args, const std::string& cwd) {
    ProgramRun run = runCommand("git", args, cwd);
    if (run.status != 0) throw std::runtime_error("git failed in " + cwd + ": " + run.out + run.err);
}

void commitAll(const std::string& work, const std::string& message) {
    git({"add", "-A"}, work);
    // The identity is given with -c, so no configured user is needed; -q keeps git quiet.
    git({"-c", "user.name=Test", "-c", "user.email=test@example.invalid", "commit", "-q", "-m", message}, work);
}

void isolateGit(const std::string& home) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_TERMINAL_PROMPT", "0", 1);
    // These variables would point git at another repository or configuration than the one found
    // from cwd.
    for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_CONFIG_GLOBAL"}) ::unsetenv(name);
    fs::create_directories(home);
}

}  // namespace varnolt::test
