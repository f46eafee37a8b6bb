#include "system/work_window.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace varnolt {
namespace {

// A gate that jobs wait at until the test opens it.
class Gate {
public:
    void open() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

TEST(WorkWindow, JobsAreTakenInTheOrderGivenWhateverOrderTheyEndIn) {
    constexpr int kJobs = 12;
    std::vector<Gate> gates(kJobs);
    std::vector<std::atomic<bool>> ended(kJobs);
    WorkWindow window(4, 1 << 20);
    for (int i = 0; i < kJobs; ++i) {
        window.give([&, i](WorkRoom&) {
            gates[i].pass();
            ended[i] = true;
        });
    }
    // The later jobs may end first; the first job is still the one taken first.
    for (int i = kJobs - 1; i >= 0; --i) gates[i].open();
    for (int i = 0; i < kJobs; ++i) {
        window.waitFirst();
        EXPECT_TRUE(ended[i]) << i;
        window.takeFirst();
    }
    EXPECT_EQ(window.size(), 0u);
}

TEST(WorkWindow, AJobWaitsForRoomUntilTheJobsBeforeItAreTakenButTheFirstNeverWaits) {
    std::atomic<bool> firstHolds{false};
    std::atomic<bool> firstTaken{false};
    std::atomic<bool> secondSawFirstTaken{false};
    WorkWindow window(2, 100);
    // The first asks for more than the bound and still goes.
    window.give([&](WorkRoom& room) {
        EXPECT_TRUE(room.wait(150));
        firstHolds = true;
    });
    // The second asks only once the first holds its bytes.
    window.give([&](WorkRoom& room) {
        while (!firstHolds) std::this_thread::yield();
        EXPECT_TRUE(room.wait(10));
        secondSawFirstTaken = firstTaken.load();
    });
    window.waitFirst();
    firstTaken = true;
    window.takeFirst();
    window.waitFirst();
    EXPECT_TRUE(secondSawFirstTaken) << "the second job had room while the first held more than the bound";
    window.takeFirst();
}

TEST(WorkWindow, APauseLetsTheCallerHaveEveryLaterJobDoneAgain) {
    std::vector<std::atomic<int>> runs(5);
    WorkWindow window(3, 1 << 20);
    for (int i = 0; i < 5; ++i) window.give([&, i](WorkRoom&) { ++runs[i]; });
    window.waitFirst();
    window.pauseAndRestartLater();
    // Whatever the later jobs did so far is forgotten: each runs once more after the resume.
    std::vector<int> before;
    for (auto& count : runs) before.push_back(count.load());
    window.resume();
    window.takeFirst();
    for (int i = 1; i < 5; ++i) {
        window.waitFirst();
        EXPECT_EQ(runs[i].load(), before[i] + 1) << i;
        window.takeFirst();
    }
    EXPECT_EQ(runs[0].load(), 1);
}

TEST(WorkWindow, AStoppedWindowEndsTheJobsThatWaitForRoom) {
    std::atomic<bool> asking{false};
    std::atomic<bool> toldToEnd{false};
    {
        WorkWindow window(2, 10);
        window.give([](WorkRoom& room) { room.wait(10); });
        window.give([&](WorkRoom& room) {
            asking = true;
            toldToEnd = !room.wait(10);
        });
        window.waitFirst();
        while (!asking) std::this_thread::yield();
        // The window goes with its first job not taken: the second waits for room, and is ended.
    }
    EXPECT_TRUE(toldToEnd);
}

}  // namespace
}  // namespace varnolt
