#pragma once

// Throws std::system_error carrying GetLastError() as it is now, with `what` naming the failed call.
[[noreturn]] void ThrowLastError(const char* what);
