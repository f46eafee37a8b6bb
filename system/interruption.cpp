#include "system/interruption.hpp"

#include <atomic>
#include <csignal>

namespace varnolt {
namespace {

// Written by the handler on whichever thread the signal reaches and read by every thread: a
// lock-free atomic, which a handler may use.
std::atomic<int> noted{0};
static_assert(std::atomic<int>::is_always_lock_free);

void note(int signalNumber) {
    int none = 0;
    noted.compare_exchange_strong(none, signalNumber);
}

}  // namespace

void installInterruptionHandlers() {
    struct sigaction action {};
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaction(signalNumber, &action, nullptr);
}

int pendingInterruption() noexcept { return noted.load(); }

void throwIfInterrupted() {
    if (const int signalNumber = noted.load(); signalNumber != 0) throw Interrupted(signalNumber);
}

}  // namespace varnolt
