#pragma once
#include <windows.h>

#include "ui/last_error.h"

// Windows of our own classes, each bound to the C++ object that handles its messages: the object's
// HandleMessage(HWND, UINT, WPARAM, LPARAM) receives every message from WM_NCCREATE to WM_NCDESTROY. What it
// throws ends at the window procedure, which answers 0.

void RegisterWindowClassOnce(const wchar_t* className, WNDPROC procedure, LPCWSTR cursor, HBRUSH background);

template <class Owner> LRESULT CALLBACK OwnedWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* owner = reinterpret_cast<Owner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (owner == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    LRESULT result = 0;
    try {
        result = owner->HandleMessage(window, message, wParam, lParam);
    } catch (...) {
        // An exception must not unwind through the system's frames, which would end the program. The workflow
        // reports its own failures, and the user sees no other text, so whatever reaches here is dropped and the
        // message counts as handled (a WM_NCCREATE so answered fails the window's creation).
        result = 0;
    }
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    }
    return result;
}

struct WindowPlacement {
    DWORD exStyle = 0;
    DWORD style = 0;
    RECT rect{};
    HWND parent = nullptr;
    int id = 0;
};

// Creates a window of `className` (registered on first use) handled by `owner`. Throws std::system_error.
template <class Owner>
HWND CreateOwnedWindow(Owner& owner, const wchar_t* className, LPCWSTR cursor, const WindowPlacement& placement) {
    RegisterWindowClassOnce(className, &OwnedWindowProc<Owner>, cursor, nullptr);
    HWND window = CreateWindowExW(
        placement.exStyle, className, L"", placement.style, placement.rect.left, placement.rect.top,
        placement.rect.right - placement.rect.left, placement.rect.bottom - placement.rect.top, placement.parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(placement.id)), GetModuleHandleW(nullptr), &owner);
    if (window == nullptr) {
        ThrowLastError("CreateWindowEx");
    }
    return window;
}
