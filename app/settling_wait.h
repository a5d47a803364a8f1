#pragma once
#include <cstdint>

// Waits until `durationMs` have passed on a millisecond tick counter of 32 bits that wraps to 0, sleeping 1 ms
// and then pumping messages on each pass. Elapsed time is taken modulo 2^32, so a wrap in the middle neither
// shortens nor lengthens the wait; the time is tested before every pass, the first included.
template <class Tick, class Sleep, class Pump>
void SettlingWait(std::uint32_t durationMs, Tick tick, Sleep sleep, Pump pump) {
    const std::uint32_t start = tick();
    while (static_cast<std::uint32_t>(tick() - start) < durationMs) {
        sleep(1);
        pump();
    }
}
