#include "update/os/done_event.h"

#include <condition_variable>
#include <mutex>

// Natively nothing runs on fibers: `park` is never given, and the wait blocks.
struct DoneEvent::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool set = false;
};

DoneEvent::DoneEvent() : state_(std::make_unique<State>()) {}

DoneEvent::~DoneEvent() = default;

void DoneEvent::Set() {
    {
        const std::lock_guard lock(state_->mutex);
        state_->set = true;
    }
    state_->changed.notify_all();
}

void DoneEvent::Wait(const Park&) const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->set; });
}
