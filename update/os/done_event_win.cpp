#include "update/os/done_event.h"

#include <windows.h>

#include <system_error>

#include "update/os/handles_win.h"

struct DoneEvent::State {
    UniqueKernelHandle event;
};

DoneEvent::DoneEvent() : state_(std::make_unique<State>()) {
    state_->event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!state_->event)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateEvent");
}

DoneEvent::~DoneEvent() = default;

void DoneEvent::Set() {
    SetEvent(state_->event.get());
}

void DoneEvent::Wait(const Park& park) const {
    HANDLE event = state_->event.get();
    if (!park) {
        WaitForSingleObject(event, INFINITE);
        return;
    }
    while (WaitForSingleObject(event, 0) != WAIT_OBJECT_0)
        park(event, std::chrono::steady_clock::now() + std::chrono::hours(1));
}
