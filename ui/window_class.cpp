/*
 * Registers a window class of this module under a name, at most once; a failed registration
 * throws.
 */
#include "ui/window_class.h"

void RegisterWindowClassOnce(const wchar_t* className, WNDPROC procedure, LPCWSTR cursor, HBRUSH background) {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    // An existing class is kept as it is, even when the procedure, cursor or background given now
    // differ.
    if (GetClassInfoExW(GetModuleHandleW(nullptr), className, &existing)) {
        return;
    }
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, cursor);
    windowClass.hbrBackground = background;
    windowClass.lpszClassName = className;
    if (RegisterClassExW(&windowClass) == 0) {
        ThrowLastError("RegisterClassEx");
    }
}
