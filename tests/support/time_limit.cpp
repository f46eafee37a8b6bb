/*
 * Runs the action in a forked child whose alarm(10) ends it by SIGALRM's default action, passing
 * the failureOf message back through a pipe; the parent reads to end of file, reaps the child and
 * reports a death by signal as a timeout.
 */
#include "tests/support/time_limit.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "system/file_io.hpp"
#include "tests/support/test_support.hpp"

namespace varnolt::test {

std::string failureWithinTimeLimit(const std::function<void()>& action) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return "(no pipe)";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        ::alarm(10);
        (void)writeAll(pipeEnds[1], failureOf(action));
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string message;
    (void)readAll(pipeEnds[0], message);
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) return "(the action was still waiting when its time ran out)";
    return message;
}

}  // namespace varnolt::test
