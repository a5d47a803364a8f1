/*
 * AwaitAny makes one system wait on events, optionally on window messages, and on a deadline;
 * AwaitEvent loops over it, or over the policy's park, until its one event is signalled or the
 * deadline passes.
 */
#include "update/os/wait.h"

#include <windows.h>

#include <algorithm>
#include <system_error>

namespace {

using Clock = std::chrono::steady_clock;

DWORD TimeoutUntil(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max())
        return INFINITE;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped below INFINITE so that a far but finite deadline never becomes an endless wait; a
    // deadline already passed gives 0, a single look.
    return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
}

[[noreturn]] void FailWait() {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "wait");
}

bool Signalled(HANDLE event) {
    const DWORD state = WaitForSingleObject(event, 0);
    if (state == WAIT_FAILED)
        FailWait();
    return state == WAIT_OBJECT_0;
}

} // namespace

Woken AwaitAny(std::span<void* const> events, bool messages, Clock::time_point deadline) {
    const auto count = static_cast<DWORD>(events.size());
    const DWORD timeout = TimeoutUntil(deadline);
    // MWMO_INPUTAVAILABLE: wake for messages already queued too, not only for ones that arrive later.
    const DWORD woken =
        messages ? MsgWaitForMultipleObjectsEx(count, events.data(), timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE)
                 : WaitForMultipleObjects(count, events.data(), FALSE, timeout);
    // Results from WAIT_OBJECT_0 to count-1 name the first signalled event; count itself is
    // MsgWaitForMultipleObjectsEx's slot for a message.
    if (woken < WAIT_OBJECT_0 + count)
        return {Woken::event, woken - WAIT_OBJECT_0};
    if (messages && woken == WAIT_OBJECT_0 + count)
        return {Woken::message};
    if (woken == WAIT_TIMEOUT)
        return {Woken::deadline};
    FailWait();
}

bool AwaitEvent(void* event, Clock::time_point deadline, const WaitPolicy& policy) {
    for (;;) {
        if (Clock::now() >= deadline)
            return false;
        if (policy.park) {
            policy.park(event, deadline);
            // Park only says the event may be signalled, so it is checked here; if not, the loop
            // tests the deadline and parks again.
            if (Signalled(event))
                return true;
            continue;
        }
        const Woken woken = AwaitAny(std::span(&event, 1), policy.dispatch != nullptr, deadline);
        if (woken.kind == Woken::event)
            return true;
        if (woken.kind == Woken::message)
            policy.dispatch();
    }
}
