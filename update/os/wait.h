#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <span>

// How a wait for the network or for another thread behaves: at most `timeout` per operation (connect, ready to
// send, data to read, an answer from another thread), the clock restarting with each; `dispatch`, when set, is
// called whenever window messages arrive during the wait (Windows only) and the time spent in it counts against
// the time-out. It must take every waiting message off the queue (as a PeekMessage loop does): one left there wakes
// the wait again at once.
// `park`, when set (Windows only), takes the place of sleeping: the wait is one task's among several that share the
// thread, and hands the thread on with the event waited for (a Windows event handle) and the wait's deadline. It
// returns once the event may be signalled or the deadline has passed, and may throw to end the wait; `dispatch` is
// then the thread's business, not the wait's.
struct WaitPolicy {
    std::chrono::milliseconds timeout{60000};
    std::function<void()> dispatch;
    std::function<void(void* event, std::chrono::steady_clock::time_point deadline)> park;
};

// Windows: waits until `event` (an event handle) is signalled, through the policy's park when it has one, else
// asleep and handing window messages to its dispatcher as they come. Returns false once `deadline` has passed
// (time_point::max(): never). Throws what park and dispatch throw, and std::system_error when the system's wait
// fails.
bool AwaitEvent(void* event, std::chrono::steady_clock::time_point deadline, const WaitPolicy& policy);

// Windows: what one wait of the thread ended with: one of its events (the first signalled, by index), a window
// message, or the deadline.
struct Woken {
    enum Kind { event, message, deadline } kind;
    std::size_t index = 0;
};

// Windows: one wait of the thread for any of `events`, for a window message when `messages` (one already queued
// counts), or until `deadline` (time_point::max(): none; one already passed only looks). The thread that runs
// parked tasks waits through it for all of them at once. Throws std::system_error when the system's wait fails.
Woken AwaitAny(std::span<void* const> events, bool messages, std::chrono::steady_clock::time_point deadline);

// POSIX: waits in poll until `descriptor` is ready for `events` (or has an error or a hang-up, which the next call
// on it reports). Returns false once `deadline` has passed. Throws std::system_error when poll fails.
bool AwaitDescriptor(int descriptor, short events, std::chrono::steady_clock::time_point deadline);
