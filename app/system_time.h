#pragma once
#include <cstdint>

// The system's clock as seconds since 1970-01-01 UTC.
std::int64_t UnixTimeNow();
