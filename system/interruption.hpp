#pragma once
// Interruption by SIGINT, SIGTERM or SIGHUP. The handlers only note the signal; the run
// notices it at its check points and ends by throwing Interrupted, so every temporary entry,
// clone folder and child program is cleaned up on the way out as on any other failure.
#include "text/failure.hpp"

namespace varnolt {

class Interrupted : public Failure {
public:
    explicit Interrupted(int signalNumber) : Failure("interrupted"), signal_(signalNumber) {}
    int signalNumber() const noexcept { return signal_; }
    // The exit status of a run that a signal ended: 128 + the signal's number.
    int exitStatus() const noexcept { return 128 + signal_; }

private:
    int signal_;
};

// Installs the handlers (without SA_RESTART, so a blocking wait returns early).
void installInterruptionHandlers();

// The first signal noted, or 0.
int pendingInterruption() noexcept;

// Throws Interrupted when a signal has been noted.
void throwIfInterrupted();

}  // namespace varnolt
