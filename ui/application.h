#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "ui/handles.h"

// The application object: title, icon, main message loop, message pump, terminate request and message boxes.
// Everything runs on the GUI thread.
class TApplication {
public:
    // Loads the program's main icon: the first icon group among the executable's resources, 32 x 32.
    void Initialize();

    void SetTitle(std::wstring title) { title_ = std::move(title); }
    const std::wstring& Title() const { return title_; }
    // The main icon, owned by the application; null when the executable has no icon.
    HICON Icon() const { return icon_.get(); }

    // The window that Run shows and that owns message boxes: the first one set, until it is destroyed.
    void SetMainWindow(HWND window);
    void WindowDestroyed(HWND window);
    HWND MainWindow() const { return mainWindow_; }

    // Shows the main window, then dispatches messages until a quit request has been seen, here or by a pump.
    void Run();
    // Dispatches every waiting message, then returns. A quit request met on the way marks the application as
    // terminating and the pump goes on with the rest of the queue.
    void ProcessMessages();
    // Posts a quit request; the main loop ends once it has been seen and control is back in the loop.
    void Terminate();
    bool Terminated() const { return terminated_; }

    // A modal box owned by the main window, captioned with the title; returns the button pressed (IDOK...).
    int ShowMessageBox(std::wstring_view text, UINT type) const;
    // Work that goes on while a box waits for the user: called whenever the box's loop finds no message to
    // dispatch, it must return once a message is waiting and leave it in the queue. Empty: the box only waits.
    void SetWorkBehindBoxes(std::function<void()> work) { workBehindBoxes_ = std::move(work); }
    // A box owned by the main window has no message to dispatch (WM_ENTERIDLE).
    void BoxIdle() const;

private:
    // Dispatches one waiting message; false when the queue was empty.
    bool ProcessMessage();

    std::wstring title_;
    UniqueIcon icon_;
    HWND mainWindow_ = nullptr;
    bool terminated_ = false;
    std::function<void()> workBehindBoxes_;
};

extern TApplication Application;
