/*
 * Starts a program with its output caught through pipes, lets a test wait for a line of output or
 * send a signal while it runs, and collects the rest at the end. The constructor puts stdout and
 * stderr on pipes and stdin on /dev/null. waitForLine reads only stdout into outText_, which
 * finish keeps and adds to. finish drains both pipes to their end before reaping the program, and
 * the destructor kills a program that was never finished.
 */
#include "tests/support/started_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace varnolt::test {
namespace {

// Reads what is there from `fd` into `sink`; false at the end of the stream.
bool readSome(int fd, std::string& sink) {
    char buffer[65536];
    for (;;) {
        // Blocks until some bytes arrive and returns after that one read; an error counts as the
        // end.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sink.append(buffer, static_cast<size_t>(n));
        return true;
    }
}

}  // namespace

StartedProgram::StartedProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                               const std::map<std::string, std::string>& env) {
    int outPipe[2];
    int errPipe[2];
    // O_CLOEXEC keeps the child from getting copies of the pipe ends other than those dup2 puts on
    // 1 and 2, since a stray copy of a write end would keep the stream from ever ending.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string kv(*e);
        const size_t eq = kv.find('=');
        if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // Entries of env override inherited ones, and the map sorts the variables by name.
    for (const auto& [k, v] : env) merged[k] = v;
    std::vector<std::string> envText;
    for (const auto& [k, v] : merged) envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    // The child starts with no blocked signals and default handlers, whatever this test process
    // set, so signals from sendSignal act normally.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int rc = 0;
    {
        // The child takes this process's working folder at the spawn, so cwd is set only around
        // the call.
        const ScopedWorkingFolder inCwd(cwd);
        rc = ::posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
}

StartedProgram::~StartedProgram() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
}

bool StartedProgram::waitForLine(const std::string& prefix) {
    for (size_t checked = 0;;) {
        // checked marks the first line not yet compared, so each complete line is compared only
        // once and a partial line waits for its newline.
        for (size_t end; (end = outText_.find('\n', checked)) != std::string::npos; checked = end + 1) {
            if (outText_.compare(checked, prefix.size(), prefix) == 0) return true;
        }
        if (!readSome(out_, outText_)) return false;
    }
}

void StartedProgram::sendSignal(int signalNumber) { ::kill(pid_, signalNumber); }

ProgramRun StartedProgram::finish() {
    ProgramRun run;
    std::string errText;
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    std::string* sinks[2] = {&outText_, &errText};
    // Both streams are read together, so a child that fills stderr cannot block while stdout is
    // being read.
    for (int open = 2; open > 0;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            if (!readSome(fds[i].fd, *sinks[i])) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // A killed program reports 128 plus the signal number, e.g. 137 for SIGKILL.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = outText_;
    run.err = errText;
    return run;
}

}  // namespace varnolt::test
