/*
 * Turns the thread's last Win32 error into a thrown std::system_error.
 */
#include "ui/last_error.h"

#include <windows.h>

#include <system_error>

void ThrowLastError(const char* what) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}
