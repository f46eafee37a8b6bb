/*
 * Runs test bodies as the user nobody when the tests run as the superuser. runUnprivileged hands
 * the work folder to nobody, forks, and in the child drops privileges and runs the body under a
 * fake gtest reporter. It then sends the failures back through a pipe as NUL-ended records, which
 * the parent re-adds at their original file and line, and checks that the child's exit status
 * agrees with them. UnprivilegedChild forks a background child that reports nothing; stop kills it
 * and reaps it. For any other user, both run the body in place or not at all.
 */
#include "tests/support/unprivileged.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace varnolt::test {
namespace {

namespace fs = std::filesystem;

// The child's failures travel to the parent as records of three fields (file, line, message),
// each field ended by a NUL byte.
std::string failureRecords(const ::testing::TestPartResultArray& results) {
    std::string records;
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult& result = results.GetTestPartResult(i);
        // Only failed parts become records; successes are skipped.
        if (!result.failed()) continue;
        // file_name can be null, which becomes an empty field so every record keeps three fields.
        for (const std::string& field : {std::string(result.file_name() ? result.file_name() : ""),
                                         std::to_string(result.line_number()), std::string(result.message())}) {
            records += field;
            records += '\0';
        }
    }
    return records;
}

// Runs in the child: drops the privileges, runs the body and collects its failures.
std::string runAsUser(uid_t uid, gid_t gid, const std::string& workFolder, const std::function<void()>& body) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        // Groups must be dropped before setuid, since after it the process can no longer change
        // them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            ADD_FAILURE() << "cannot become the user nobody: " << std::strerror(errno);
        } else if (::access(workFolder.c_str(), R_OK | W_OK | X_OK) != 0) {
            ADD_FAILURE() << "the user nobody cannot work in " << workFolder << ": " << std::strerror(errno);
        } else {
            try {
                body();
            } catch (const std::exception& e) {
                ADD_FAILURE() << "C++ exception with description \"" << e.what() << "\" thrown as the user nobody";
            } catch (...) {
                ADD_FAILURE() << "unknown C++ exception thrown as the user nobody";
            }
        }
    }
    return failureRecords(results);
}

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // Partial writes continue from where they stopped; an error or a zero-byte write gives up
        // silently.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // End of file or an error returns what has been read so far.
        if (n <= 0) return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

void giveTo(const std::string& folder, uid_t uid, gid_t gid) {
    // lchown changes a link itself, not its target, so a link in the tree hands over nothing
    // outside it.
    ASSERT_EQ(::lchown(folder.c_str(), uid, gid), 0) << folder << ": " << std::strerror(errno);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path() << ": " << std::strerror(errno);
    }
}

}  // namespace

void runUnprivileged(const std::string& workFolder, const std::function<void()>& body) {
    if (::geteuid() != 0) {
        body();
        return;
    }
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "this machine has no user nobody";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    giveTo(workFolder, uid, gid);
    // The ASSERTs in giveTo return only from giveTo, so a fatal failure there is checked here.
    if (::testing::Test::HasFatalFailure()) return;

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0) << std::strerror(errno);
    // Output still buffered would otherwise be written twice, once by each process.
    std::cout.flush();
    std::cerr.flush();
    // fflush(nullptr) flushes every C stdio stream as well.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0) << std::strerror(errno);
    if (pid == 0) {
        ::close(fds[0]);
        const std::string records = runAsUser(uid, gid, workFolder, body);
        writeAll(fds[1], records);
        // Nothing of the parent's (destructors, exit handlers, the test report) runs in the child.
        ::_exit(records.empty() ? 0 : 1);
    }
    ::close(fds[1]);
    // Reads until every writer has closed, which happens when the child exits.
    const std::string records = readAll(fds[0]);
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    std::vector<std::string> fields;
    for (size_t start = 0; start < records.size();) {
        const size_t end = records.find('\0', start);
        // A trailing piece without a NUL is dropped.
        if (end == std::string::npos) break;
        fields.push_back(records.substr(start, end - start));
        start = end + 1;
    }
    // Fields come in threes. Example: "a.cpp\0 12\0 msg\0" gives ADD_FAILURE_AT("a.cpp", 12) with
    // msg.
    for (size_t i = 0; i + 2 < fields.size(); i += 3) {
        ADD_FAILURE_AT(fields[i].c_str(), std::stoi(fields[i + 1])) << "as the user nobody:\n" << fields[i + 2];
    }
    // The child exits 0 with no records and 1 with some; anything else, such as a signal, is
    // reported as a separate failure.
    const bool exitedAsReported = WIFEXITED(status) && WEXITSTATUS(status) == (records.empty() ? 0 : 1);
    if (!exitedAsReported) {
        ADD_FAILURE() << "the child running as the user nobody ended with "
                      << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                              : "status " + std::to_string(WEXITSTATUS(status)));
    }
}

std::pair<uid_t, gid_t> nobodyIds() {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) throw std::runtime_error("this machine has no user nobody");
    return {nobody->pw_uid, nobody->pw_gid};
}

UnprivilegedChild::UnprivilegedChild(const std::function<void()>& body) {
    // Not the superuser: pid_ stays -1, started() is false and the body never runs.
    if (::geteuid() != 0) return;
    const auto [uid, gid] = nobodyIds();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        // Exit codes 2 and 1 are set but never read; stop only reaps.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
        try {
            body();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
}

UnprivilegedChild::~UnprivilegedChild() { stop(); }

void UnprivilegedChild::stop() {
    // Not started or already stopped: nothing to do, so a stop before destruction is harmless.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Reset so a second stop, or the destructor, does nothing.
    pid_ = -1;
}

}  // namespace varnolt::test
