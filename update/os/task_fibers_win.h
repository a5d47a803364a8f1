#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// Runs tasks side by side on the calling thread, each on a fiber of its own, so that several downloads can wait on
// the network at once while the thread keeps its window answering: no second thread, no lock, and everything the
// thread owns can be used by every task. A task hands the thread on where it would wait (Park) or after a stretch of
// work (YieldIfDue); the thread then waits on every parked task's event and on the window's messages at once, and
// goes on with whichever can.
//
// A task must not park or yield inside a catch handler: the tasks share the thread's record of the exceptions
// being handled, which holds only while each handler ends before another begins.
class TaskFibers {
public:
    using Clock = std::chrono::steady_clock;
    // How long a task may run before YieldIfDue hands the thread on, and the window's messages wait at most.
    static constexpr auto kTurn = std::chrono::milliseconds(10);

    // `dispatch` takes every waiting window message off the queue.
    explicit TaskFibers(std::function<void()> dispatch);
    // Every task must have ended (see WakeAll): a fiber deleted while it runs would never unwind its stack.
    ~TaskFibers();
    TaskFibers(const TaskFibers&) = delete;
    TaskFibers& operator=(const TaskFibers&) = delete;

    // Starts `task` on a fiber of its own; it first runs in the next RunUntil. What it throws is dropped: a task
    // catches what it means to report.
    void Start(std::function<void()> task);
    // Runs the tasks, and dispatches the window's messages as they come, until `done()` holds; asked again after
    // every turn of a task and every dispatch.
    void RunUntil(const std::function<bool()>& done);
    // Runs the tasks until a window message is waiting, which it leaves in the queue: for a modal loop of the
    // system's (a message box's), which dispatches its messages its own way, so that the tasks go on behind it.
    void RunUntilMessage();
    // Makes every parked task runnable at once, whatever its event: a task told to stop learns it on waking.
    void WakeAll();
    // Whether tasks are still running.
    bool Busy() const { return !tasks_.empty(); }

    // Inside a task: hands the thread on until `event` (a Windows event handle) is signalled, `deadline` passes or
    // WakeAll is called.
    void Park(void* event, Clock::time_point deadline);
    // Inside a task: hands the thread on for a turn of the others and of the window, once the task has run a turn.
    void YieldIfDue();

private:
    struct Task;
    static void __stdcall RunTask(void* task);
    void Resume(Task& task);
    // RunUntil, or with `dispatch` false RunUntilMessage.
    void Run(const std::function<bool()>& done, bool dispatch);

    std::function<void()> dispatch_;
    void* threadFiber_ = nullptr;
    bool converted_ = false;
    Task* current_ = nullptr;
    Clock::time_point turnBegan_;
    std::vector<std::unique_ptr<Task>> tasks_;
    std::vector<std::unique_ptr<Task>> idle_; // ended, their fibers kept for the next tasks
};
