#include "update/os/task_fibers_win.h"

#include "update/os/wait.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <string>

struct TaskFibers::Task {
    TaskFibers* owner = nullptr;
    std::function<void()> work;
    void* fiber = nullptr;
    enum class State { runnable, parked, ended } state = State::runnable;
    HANDLE event = nullptr;
    Clock::time_point deadline;

    ~Task() {
        if (fiber)
            ::DeleteFiber(fiber);
    }
};

namespace {

// The tasks' stacks: the TLS layer and the patch applier are the deepest users; committed as they grow.
constexpr SIZE_T kTaskStackReserve = 1 << 20;

[[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string(what) + " failed (error " + std::to_string(::GetLastError()) + ")");
}

} // namespace

TaskFibers::TaskFibers(std::function<void()> dispatch) : dispatch_(std::move(dispatch)) {
    if (::IsThreadAFiber()) {
        threadFiber_ = ::GetCurrentFiber();
    } else {
        threadFiber_ = ::ConvertThreadToFiberEx(nullptr, FIBER_FLAG_FLOAT_SWITCH);
        if (!threadFiber_)
            Fail("ConvertThreadToFiberEx");
        converted_ = true;
    }
}

TaskFibers::~TaskFibers() {
    tasks_.clear();
    idle_.clear();
    if (converted_)
        ::ConvertFiberToThread();
}

void TaskFibers::Start(std::function<void()> work) {
    std::unique_ptr<Task> task;
    if (!idle_.empty()) {
        // An ended task's fiber takes the new work: its stack is already there. Under Wine a new fiber's stack
        // grows a page at a time, each page a fault the system hands to Wine, many of them for every download.
        task = std::move(idle_.back());
        idle_.pop_back();
    } else {
        task = std::make_unique<Task>();
        task->owner = this;
        task->fiber = ::CreateFiberEx(0, kTaskStackReserve, FIBER_FLAG_FLOAT_SWITCH, &TaskFibers::RunTask, task.get());
        if (!task->fiber)
            Fail("CreateFiberEx");
    }
    task->work = std::move(work);
    task->state = Task::State::runnable;
    tasks_.push_back(std::move(task));
}

void __stdcall TaskFibers::RunTask(void* parameter) {
    auto& task = *static_cast<Task*>(parameter);
    // A fiber's function must never return (that would end the thread): each work ends with a switch back to the
    // thread, which resumes the fiber only with new work or deletes it.
    for (;;) {
        try {
            task.work();
        } catch (...) {
        }
        task.work = nullptr;
        task.state = Task::State::ended;
        ::SwitchToFiber(task.owner->threadFiber_);
    }
}

void TaskFibers::Resume(Task& task) {
    current_ = &task;
    turnBegan_ = Clock::now();
    ::SwitchToFiber(task.fiber);
    current_ = nullptr;
}

void TaskFibers::RunUntil(const std::function<bool()>& done) {
    Run(done, true);
}

void TaskFibers::RunUntilMessage() {
    Run([] { return false; }, false);
}

void TaskFibers::Run(const std::function<bool()>& done, bool dispatch) {
    auto lastDispatch = Clock::now();
    while (!done()) {
        std::vector<void*> events;
        bool runnable = false;
        auto wake = Clock::time_point::max();
        for (const auto& task : tasks_) {
            if (task->state == Task::State::runnable)
                runnable = true;
            if (task->state == Task::State::parked) {
                events.push_back(task->event);
                wake = std::min(wake, task->deadline);
            }
        }
        // One wait for the network and the window: a short look when some task can go on anyway, else until an
        // event, a message or the nearest deadline.
        const Woken woken = AwaitAny(events, true, runnable ? Clock::now() : wake);
        if (!dispatch && woken.kind == Woken::message)
            return;
        if (dispatch && (woken.kind == Woken::message || Clock::now() - lastDispatch >= kTurn)) {
            dispatch_();
            lastDispatch = Clock::now();
            continue;
        }
        const auto now = Clock::now();
        for (const auto& task : tasks_) {
            if (task->state == Task::State::parked &&
                (task->deadline <= now || ::WaitForSingleObject(task->event, 0) == WAIT_OBJECT_0))
                task->state = Task::State::runnable;
        }
        // Each task that can go on gets one turn, in the order they were started; a task started during a turn
        // waits for the next round.
        for (std::size_t i = 0, n = tasks_.size(); i < n && !done(); ++i) {
            if (tasks_[i]->state == Task::State::runnable)
                Resume(*tasks_[i]);
        }
        for (auto& task : tasks_) {
            if (task->state == Task::State::ended)
                idle_.push_back(std::move(task));
        }
        std::erase(tasks_, nullptr);
    }
}

void TaskFibers::WakeAll() {
    for (const auto& task : tasks_) {
        if (task->state == Task::State::parked)
            task->state = Task::State::runnable;
    }
}

void TaskFibers::Park(void* event, Clock::time_point deadline) {
    Task& task = *current_;
    task.state = Task::State::parked;
    task.event = event;
    task.deadline = deadline;
    ::SwitchToFiber(threadFiber_);
}

void TaskFibers::YieldIfDue() {
    if (Clock::now() - turnBegan_ < kTurn)
        return;
    current_->state = Task::State::runnable;
    ::SwitchToFiber(threadFiber_);
}
