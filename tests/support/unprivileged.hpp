#pragma once
// Tests of what file permissions deny, run as an unprivileged user wherever the tests run.
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>

namespace varnolt::test {

// Permissions deny the superuser nothing. As the superuser, runs `body` in a forked child that
// has become the user nobody (no supplementary groups, nobody's group and user ids), after
// giving `workFolder` and everything in it to nobody, so that the body works in a folder of its
// own as any user does; the child's failures are reported as this test's, at the lines where
// they arose. As any other user, runs `body` here.
void runUnprivileged(const std::string& workFolder, const std::function<void()>& body);

// A second user at work beside the test: as the superuser, runs `body` in a forked child that
// has become the user nobody, and goes on at once. The child ends when `body` returns, or is
// killed by stop() or when this object goes. Only the superuser can start one (started()
// tells); the child reports nothing back.
class UnprivilegedChild {
public:
    explicit UnprivilegedChild(const std::function<void()>& body);
    ~UnprivilegedChild();
    UnprivilegedChild(const UnprivilegedChild&) = delete;
    UnprivilegedChild& operator=(const UnprivilegedChild&) = delete;

    bool started() const { return pid_ > 0; }
    void stop();

private:
    pid_t pid_ = -1;
};

// The user id and group id of the user nobody.
std::pair<uid_t, gid_t> nobodyIds();

}  // namespace varnolt::test
