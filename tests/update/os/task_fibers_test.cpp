// Tasks side by side on one thread: each goes on when its own event comes, in whatever order the events come,
// the thread's messages are dispatched while all of them wait, and a woken task learns it was told to stop.
#ifdef _WIN32
#include "update/os/handles_win.h"
#include "update/os/task_fibers_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Clock = TaskFibers::Clock;

namespace {

struct EventCloser {
    void operator()(HANDLE event) const { ::CloseHandle(event); }
};
using UniqueEvent = UniqueHandle<HANDLE, EventCloser>;

UniqueEvent ManualEvent() {
    return UniqueEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

// Gives the test's thread its message queue, which a message can be posted to only once it exists.
const bool kQueueMade = [] {
    MSG message;
    return ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE) || true;
}();

// A dispatcher that takes every waiting message off the queue and counts them.
std::function<void()> CountingDispatch(int& count) {
    return [&count] {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            ++count;
    };
}

void DispatchAll() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
}

TEST(TaskFibers, EachTaskGoesOnWhenItsOwnEventComes) {
    TaskFibers fibers(DispatchAll);
    std::vector<UniqueEvent> events;
    for (int i = 0; i < 3; ++i)
        events.push_back(ManualEvent());
    std::string order;
    for (int i = 0; i < 3; ++i) {
        fibers.Start([&, i] {
            order += "a" + std::to_string(i);
            fibers.Park(events[i].get(), Clock::now() + 10s);
            order += "b" + std::to_string(i);
        });
    }
    // Each task has run to its wait; then the events come in the reverse order, one per round.
    fibers.RunUntil([&] { return order.size() == 6; });
    EXPECT_EQ(order, "a0a1a2");
    for (int i = 2; i >= 0; --i) {
        ::SetEvent(events[i].get());
        const std::size_t before = order.size();
        fibers.RunUntil([&] { return order.size() > before; });
    }
    fibers.RunUntil([&] { return !fibers.Busy(); });
    EXPECT_EQ(order, "a0a1a2b2b1b0");
}

TEST(TaskFibers, AWaitEndsAtItsDeadlineAndWakeAllEndsEveryWait) {
    TaskFibers fibers(DispatchAll);
    const UniqueEvent never = ManualEvent();
    int woken = 0;
    fibers.Start([&] {
        fibers.Park(never.get(), Clock::now() + 50ms);
        ++woken;
    });
    const auto start = Clock::now();
    fibers.RunUntil([&] { return woken == 1; });
    EXPECT_GE(Clock::now() - start, 45ms);

    bool stop = false;
    bool parked = false;
    std::string ended;
    fibers.Start([&] {
        try {
            parked = true;
            fibers.Park(never.get(), Clock::now() + 1h);
            if (stop)
                throw std::runtime_error("stopped");
        } catch (const std::runtime_error& e) {
            ended = e.what();
        }
    });
    fibers.RunUntil([&] { return parked; });
    stop = true;
    fibers.WakeAll();
    fibers.RunUntil([&] { return !fibers.Busy(); });
    EXPECT_EQ(ended, "stopped");
}

TEST(TaskFibers, MessagesAreDispatchedWhileEveryTaskWaits) {
    int dispatched = 0;
    TaskFibers fibers(CountingDispatch(dispatched));
    const UniqueEvent never = ManualEvent();
    bool parked = false;
    bool done = false;
    fibers.Start([&] {
        parked = true;
        fibers.Park(never.get(), Clock::now() + 1h);
        done = true;
    });
    fibers.RunUntil([&] { return parked; });
    ASSERT_TRUE(::PostThreadMessageW(::GetCurrentThreadId(), WM_APP, 0, 0));
    fibers.RunUntil([&] { return dispatched == 1; });
    EXPECT_FALSE(done);
    fibers.WakeAll();
    fibers.RunUntil([&] { return !fibers.Busy(); });
    EXPECT_TRUE(done);
}

TEST(TaskFibers, ABusyTaskYieldsToTheOthersAndTheWindow) {
    int dispatched = 0;
    TaskFibers fibers(CountingDispatch(dispatched));
    const UniqueEvent never = ManualEvent();
    int otherRan = 0;
    bool busyDone = false;
    fibers.Start([&] {
        // Busy, with no wait of its own, until the other task has had five turns (or for far longer than five
        // turns of its own would take, when it gets none).
        const auto giveUp = Clock::now() + 500 * TaskFibers::kTurn;
        while (otherRan < 5 && Clock::now() < giveUp) {
            ::PostThreadMessageW(::GetCurrentThreadId(), WM_APP, 0, 0);
            fibers.YieldIfDue();
        }
        busyDone = true;
    });
    fibers.Start([&] {
        while (!busyDone) {
            ++otherRan;
            fibers.Park(never.get(), Clock::now());
        }
    });
    fibers.RunUntil([&] { return !fibers.Busy(); });
    EXPECT_GE(otherRan, 5);
    EXPECT_GE(dispatched, 5);
}

} // namespace
#endif
