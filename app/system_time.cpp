/*
 * Converts the system clock's FILETIME to Unix seconds by dropping sub-second ticks and the
 * 1601-to-1970 offset.
 */
#include "app/system_time.h"

#include <windows.h>

std::int64_t UnixTimeNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / 10000000) - 11644473600LL; // 100 ns ticks since 1601
}
