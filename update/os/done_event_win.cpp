/*
 * A one-shot signal: Set marks a kernel event held in State, and Wait parks the calling task until
 * it is marked.
 */
#include "update/os/done_event.h"

#include <windows.h>

#include <system_error>

#include "update/os/handles_win.h"
#include "update/os/wait.h"

struct DoneEvent::State {
    UniqueKernelHandle event;
};

DoneEvent::DoneEvent() : state_(std::make_unique<State>()) {
    // Manual reset, created unsignalled: once Set, it stays signalled, so every later Wait returns
    // at once.
    state_->event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!state_->event)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateEvent");
}

DoneEvent::~DoneEvent() = default;

void DoneEvent::Set() {
    SetEvent(state_->event.get());
}

void DoneEvent::Wait(const Park& park) const {
    WaitPolicy policy;
    policy.park = park;
    AwaitEvent(state_->event.get(), std::chrono::steady_clock::time_point::max(), policy);
}
