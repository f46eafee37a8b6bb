#pragma once
// Steps under test that could wait for ever if they went wrong.
#include <functional>
#include <string>

namespace varnolt::test {

// What `action` throws (the message of a std::runtime_error), run in a child process that a
// timer ends after ten seconds, so that an action waiting for something that never comes (a
// pipe's writer) fails the test instead of blocking it. Empty when it throws nothing.
std::string failureWithinTimeLimit(const std::function<void()>& action);

}  // namespace varnolt::test
