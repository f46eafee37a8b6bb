/*
 * Runs an ordered window of jobs. One mutex guards all state, and three condition variables keep
 * workers, the caller and jobs waiting for room apart. Workers start entries strictly in order by
 * advancing started_, while the caller waits on the front entry and pops it with takeFirst. A
 * running job reserves bytes through Room; they stay counted on its entry until it is taken.
 * Pausing sends every entry after the first back to Waiting, so they are done again after resume.
 */
#include "system/work_window.hpp"

#include <sched.h>

#include <exception>
#include <system_error>

namespace varnolt {

// The room of one running job.
class WorkWindow::Room final : public WorkRoom {
public:
    // Holds references only. A deque keeps its elements' addresses across push_back and pop_front,
    // so entry_ stays valid while its job runs.
    Room(WorkWindow& window, Entry& entry) : window_(window), entry_(entry) {}
    bool wait(size_t bytes) override { return window_.waitForRoom(entry_, bytes); }

private:
    WorkWindow& window_;
    Entry& entry_;
};

WorkWindow::WorkWindow(unsigned threads, size_t maxBytes) : maxBytes_(maxBytes) {
    // As many threads as the system gives, up to `threads`: one that cannot be started (no
    // memory for its stack, a limit on processes) leaves the work to the others.
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;
        }
    }
}

WorkWindow::~WorkWindow() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock so that no waiter misses it between testing its predicate and
        // sleeping.
        stopping_ = true;
    }
    workers_.notify_all();
    room_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

size_t WorkWindow::size() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

void WorkWindow::give(Job job) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(Entry{std::move(job)});
    }
    workers_.notify_one();
}

void WorkWindow::giveChore(std::function<void()> chore) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        chores_.push_back(std::move(chore));
    }
    workers_.notify_one();
}

void WorkWindow::waitFirst() {
    std::unique_lock<std::mutex> lock(mutex_);
    caller_.wait(lock, [this] { return !entries_.empty() && entries_.front().state == State::Done; });
}

void WorkWindow::takeFirst() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Precondition: the front is done. started_ drops by one because every index shifts down
        // with the pop.
        heldBytes_ -= entries_.front().bytes;
        entries_.pop_front();
        --started_;
    }
    // Room has been freed, and the new first job never waits.
    room_.notify_all();
}

void WorkWindow::pauseAndRestartLater() {
    std::unique_lock<std::mutex> lock(mutex_);
    paused_ = true;
    room_.notify_all();
    caller_.wait(lock, [this] { return running_ == 0; });
    // Entry 0 keeps its state and bytes; each later entry gives its bytes back and waits again.
    for (size_t i = 1; i < entries_.size(); ++i) {
        Entry& entry = entries_[i];
        heldBytes_ -= entry.bytes;
        entry.bytes = 0;
        entry.state = State::Waiting;
    }
    // started_ 4 becomes 1, so entries 1 to 3 are started afresh after resume; 0 stays 0.
    if (started_ > 1) started_ = 1;
}

void WorkWindow::resume() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        paused_ = false;
    }
    workers_.notify_all();
}

void WorkWindow::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        workers_.wait(lock, [this] {
            // Chores come before jobs and run even while paused.
            return stopping_ || !chores_.empty() || (!paused_ && started_ < entries_.size());
        });
        if (stopping_) return;
        if (!chores_.empty()) {
            std::function<void()> chore = std::move(chores_.front());
            chores_.pop_front();
            lock.unlock();
            chore();
            // Clearing it before relocking runs the chore's destructors without the lock held.
            chore = nullptr;  // what it holds goes here, on this thread
            lock.lock();
            continue;
        }
        // The reference outlives the unlock because the caller pops an entry only once it is Done.
        Entry& entry = entries_[started_++];
        entry.state = State::Running;
        ++running_;
        lock.unlock();
        Room room(*this, entry);
        try {
            entry.job(room);
        } catch (...) {
            std::terminate();  // a job keeps its failures in its outcome
        }
        lock.lock();
        entry.state = State::Done;
        --running_;
        // The caller waits here for the front to be done or, when pausing, for running_ to reach
        // 0.
        caller_.notify_one();
    }
}

bool WorkWindow::waitForRoom(Entry& entry, size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] {
        // The first entry always passes, so bytes held by later jobs cannot stall the window. With
        // maxBytes_ 100 and 80 held, a request of 30 waits unless its entry is first.
        return stopping_ || paused_ || &entries_.front() == &entry || heldBytes_ + bytes <= maxBytes_;
    });
    // On false nothing is reserved.
    if (stopping_ || paused_) return false;
    entry.bytes += bytes;
    heldBytes_ += bytes;
    return true;
}

unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask can be narrower than the machine. hardware_concurrency is the fallback,
    // and 1 when even that is unknown.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const unsigned known = std::thread::hardware_concurrency();
    return known > 0 ? known : 1;
}

}  // namespace varnolt
