#pragma once
// Jobs done by a pool of threads and taken back one by one in the order they were given.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace varnolt {

// Lets a running job wait for room for the bytes it is about to hold.
class WorkRoom {
public:
    // Waits while the jobs before this one hold so many bytes that `bytes` more would pass the
    // window's bound; the first job not taken never waits. The bytes count until the job is
    // taken. False when the window is paused or stopped meanwhile: the job is to end at once,
    // as it will be done again or not at all.
    virtual bool wait(size_t bytes) = 0;

protected:
    ~WorkRoom() = default;
};

// A window of jobs in flight. The jobs are started in the order they are given, by `threads`
// threads; the caller takes them back in that order, each once it is done. A job keeps its own
// outcome (the caller reads it when the job is taken); one that throws is a fault of the caller.
class WorkWindow {
public:
    using Job = std::function<void(WorkRoom&)>;

    WorkWindow(unsigned threads, size_t maxBytes);
    // The threads that could be started; with none, no job given is ever done.
    size_t threads() const noexcept { return threads_.size(); }
    // Stops: jobs not started are never started, running ones are told to end (WorkRoom::wait
    // returns false) and are waited for.
    ~WorkWindow();
    WorkWindow(const WorkWindow&) = delete;
    WorkWindow& operator=(const WorkWindow&) = delete;

    // Jobs given and not yet taken.
    size_t size() const;
    void give(Job job);
    // Waits until the first job not taken is done.
    void waitFirst();
    // Takes the first job, which is done, off the window.
    void takeFirst();

    // A chore that nothing waits for, such as the closing of files that costs the system work:
    // done by the first thread free, before the next job. A chore not done when the window
    // stops is dropped, and what it holds goes with it.
    void giveChore(std::function<void()> chore);

    // Starts no job any more and waits until none runs; every job after the first is then as if
    // never started, so that the caller can forget what they did and have them done again
    // once it resumes.
    void pauseAndRestartLater();
    void resume();

private:
    enum class State { Waiting, Running, Done };
    struct Entry {
        Job job;
        State state = State::Waiting;
        size_t bytes = 0;
    };
    class Room;

    void work();
    bool waitForRoom(Entry& entry, size_t bytes);

    size_t maxBytes_;
    mutable std::mutex mutex_;
    // Each kind of waiter waits on its own, so that a change wakes only those it concerns.
    std::condition_variable workers_;  // for a job to start (or the stop)
    std::condition_variable caller_;   // for the first job to be done, or every job to end
    std::condition_variable room_;     // for room
    std::deque<Entry> entries_;  // given and not taken, in order
    std::deque<std::function<void()>> chores_;
    size_t started_ = 0;         // the entries before this index are running or done
    size_t running_ = 0;
    size_t heldBytes_ = 0;
    bool paused_ = false;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The cores this process may run on (its affinity), at least 1.
unsigned usableCores();

}  // namespace varnolt
