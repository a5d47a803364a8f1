// Holds Wine's desktop for a bench's whole run, as Windows always has one. Wine closes its desktop about a second
// after the last program that used it ends, and the next program with a window then waits for a new one (about
// 0.2 s on the two-core machine): without this, an updater run right after a floor run, which uses no window,
// would pay a start that no user on Windows pays. A message-only window puts nothing on the screen; the program
// waits until it is killed.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"DesktopKeeper";
    RegisterClassW(&windowClass);
    CreateWindowExW(0, L"DesktopKeeper", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    return 0;
}
