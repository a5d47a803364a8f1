#include "ui/application.h"

TApplication Application;

namespace {

// noexcept: it only stores the name.
BOOL CALLBACK TakeFirstName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) noexcept {
    *reinterpret_cast<LPWSTR*>(found) = name;
    return FALSE;
}

void CALLBACK BoxTimerTick(HWND, UINT, UINT_PTR, DWORD) {
    Application.BoxIdle();
}

} // namespace

void TApplication::Initialize() {
    // Like the shell, take the first icon group as the program's icon, whatever its identifier.
    LPWSTR firstGroup = nullptr;
    const HMODULE module = GetModuleHandleW(nullptr);
    EnumResourceNamesW(module, MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */, &TakeFirstName,
                       reinterpret_cast<LONG_PTR>(&firstGroup));
    if (firstGroup != nullptr) {
        icon_.reset(static_cast<HICON>(LoadImageW(module, firstGroup, IMAGE_ICON, 32, 32, 0)));
    }
}

void TApplication::SetMainWindow(HWND window) {
    if (mainWindow_ == nullptr) {
        mainWindow_ = window;
    }
}

void TApplication::WindowDestroyed(HWND window) {
    if (window == mainWindow_) {
        mainWindow_ = nullptr;
    }
}

void TApplication::Run() {
    if (mainWindow_ != nullptr) {
        ShowWindow(mainWindow_, SW_SHOW);
        UpdateWindow(mainWindow_);
    }
    while (!terminated_) {
        if (!ProcessMessage()) {
            WaitMessage();
        }
    }
}

bool TApplication::ProcessMessage() {
    MSG message;
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        return false;
    }
    if (message.message == WM_QUIT) {
        terminated_ = true;
    } else {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return true;
}

void TApplication::ProcessMessages() {
    while (ProcessMessage()) {
    }
}

void TApplication::Terminate() {
    PostQuitMessage(0);
}

int TApplication::ShowMessageBox(std::wstring_view text, UINT type) const {
    const std::wstring box(text);
    // WM_ENTERIDLE alone does not keep the work behind the box going: under Wine the box's loop can go back to
    // waiting in GetMessage after input it does not take as a message, and stays there until the user acts. A timer
    // gives the loop a message to come back with, and the work its turn, every few milliseconds.
    const UINT_PTR timer = workBehindBoxes_ ? SetTimer(nullptr, 0, USER_TIMER_MINIMUM, &BoxTimerTick) : 0;
    const int pressed = MessageBoxW(mainWindow_, box.c_str(), title_.c_str(), type);
    if (timer != 0)
        KillTimer(nullptr, timer);
    return pressed;
}

void TApplication::BoxIdle() const {
    if (workBehindBoxes_)
        workBehindBoxes_();
}
