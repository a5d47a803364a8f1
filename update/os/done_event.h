#pragma once
#include <chrono>
#include <functional>
#include <memory>

// Tells one thread that another's work is done: set once, waited for by any number of waits.
class DoneEvent {
public:
    // Hands the thread on while the event is not set, as WaitPolicy::park does (Windows only): `event` is a
    // Windows event handle.
    using Park = std::function<void(void* event, std::chrono::steady_clock::time_point deadline)>;

    DoneEvent();
    ~DoneEvent();
    DoneEvent(const DoneEvent&) = delete;
    DoneEvent& operator=(const DoneEvent&) = delete;

    void Set();
    // Returns once the event is set: through `park` when given, so that a task among fibers lets the others run,
    // else blocking. What `park` throws ends the wait.
    void Wait(const Park& park) const;

private:
    struct State; // per system
    std::unique_ptr<State> state_;
};
