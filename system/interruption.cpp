#include "system/interruption.hpp"

#include <csignal>

namespace varnolt {
namespace {

volatile std::sig_atomic_t noted = 0;

void note(int signalNumber) {
    if (noted == 0) noted = signalNumber;
}

}  // namespace

void installInterruptionHandlers() {
    struct sigaction action {};
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaction(signalNumber, &action, nullptr);
}

int pendingInterruption() noexcept { return noted; }

void throwIfInterrupted() {
    if (const int signalNumber = noted; signalNumber != 0) throw Interrupted(signalNumber);
}

}  // namespace varnolt
