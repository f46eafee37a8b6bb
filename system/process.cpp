/*
 * Starts an external program with posix_spawnp and waits for it. runProgram builds the argument
 * and environment arrays and sets the child's output and signal defaults; a start failure goes
 * into the result rather than being thrown. waitFor then polls the child about every tenth of a
 * second, running the interruption check and the whileRunning hook in between. When either throws,
 * it sends SIGTERM, then SIGKILL thirty ticks later, reaps the child and rethrows.
 */
#include "system/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <string_view>

#include "system/interruption.hpp"

extern char** environ;

namespace varnolt {
namespace {

// The environment of this process with the given "NAME=value" texts put in.
std::vector<std::string> environmentWith(const std::vector<std::string>& additions) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const std::string& addition : additions) {
            // Names match on the text before the first '='. PATH=/bin is dropped when an addition
            // begins with PATH=, and the additions are appended after, so each one replaces the
            // inherited value.
            if (std::string_view(addition).substr(0, addition.find('=')) == name) replaced = true;
        }
        if (!replaced) merged.emplace_back(text);
    }
    merged.insert(merged.end(), additions.begin(), additions.end());
    return merged;
}

// Waits for the program to end, polling its pid descriptor so that `control` and an
// interruption are looked at in between; a failure from either stops the program first.
int waitFor(pid_t pid, const ProgramControl& control) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    std::exception_ptr failure;
    bool stopping = false;
    int status = 0;
    for (int tick = 0;; ++tick) {
        // WNOHANG keeps the loop from blocking, so the checks can run between polls. 0 means still
        // running, and EINTR just tries again on the next tick.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            if (pidfd >= 0) ::close(pidfd);
            throw Failure(std::string("cannot wait for a child program: ") + std::strerror(errno));
        }
        if (!stopping) {
            try {
                throwIfInterrupted();
                if (control.whileRunning) control.whileRunning();
            } catch (...) {
                failure = std::current_exception();
                stopping = true;
                // Only the first failure is kept and rethrown. tick restarts at 0 here, so SIGKILL
                // follows thirty polls, about three seconds, after SIGTERM.
                tick = 0;
                ::kill(pid, SIGTERM);
            }
        } else if (tick == 30) {
            ::kill(pid, SIGKILL);  // it did not end within three seconds of SIGTERM
        }
        // The pid descriptor becomes readable when the child ends, so poll returns at once then.
        // When pidfd_open failed, the loop sleeps the full tenth of a second.
        if (pidfd >= 0) {
            pollfd ready{pidfd, POLLIN, 0};
            ::poll(&ready, 1, 100);
        } else {
            ::usleep(100 * 1000);
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    if (failure) std::rethrow_exception(failure);
    return status;
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv, ChildOutput output, const ProgramControl& control) {
    ProgramResult result;
    if (argv.empty()) {
        result.error = "no program to start";
        return result;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow argv's texts, which outlive the spawn; the cast only meets the char*
    // parameter type.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output == ChildOutput::Discard) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // The open comes before the dup2 so that standard error shares the /dev/null descriptor.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    // The program gets the default handling of the signals that this process ignores for its
    // own writes (a closed pipe, the file size limit).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The default set takes effect only with POSIX_SPAWN_SETSIGDEF among the flags.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> environment = environmentWith(control.environment);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    // envp points into `environment`, which is neither resized nor destroyed before the spawn.
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number rather than setting errno.
    if (rc != 0) {
        result.error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return result;
    }
    const int status = waitFor(pid, control);
    result.started = true;
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // A child killed by SIGKILL (9) gives 137.
        result.exitStatus = 128 + WTERMSIG(status);
    }
    return result;
}

}  // namespace varnolt
