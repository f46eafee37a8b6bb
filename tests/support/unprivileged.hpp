#pragma once
// Tests of what file permissions deny, run as an unprivileged user wherever the tests run.
#include <functional>
#include <string>

namespace varnolt::test {

// Permissions deny the superuser nothing. As the superuser, runs `body` in a forked child that
// has become the user nobody (no supplementary groups, nobody's group and user ids), after
// giving `workFolder` and everything in it to nobody, so that the body works in a folder of its
// own as any user does; the child's failures are reported as this test's, at the lines where
// they arose. As any other user, runs `body` here.
void runUnprivileged(const std::string& workFolder, const std::function<void()>& body);

}  // namespace varnolt::test
