/*
 * Resolves a full path and the running executable's path, growing a wide buffer until the result
 * fits and returning "" on failure.
 */
#include "update/install/full_path.h"

#include <windows.h>

std::wstring FullPathName(const std::wstring& path) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0)
            return {};
        // When the buffer is too small, the call returns the size needed including the NUL. A
        // result below the buffer size therefore means it fit.
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);
    }
}

std::wstring ExecutablePathName() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        // This call only truncates and gives no needed size, so the buffer doubles until the
        // result fits.
        path.resize(path.size() * 2);
    }
}
