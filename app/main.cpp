#include <windows.h>

// Placeholder entry until the window exists: the application title is set and the program exits 0.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    static const wchar_t kTitle[] = L"Vornik即时通升级";
    SetConsoleTitleW(kTitle);
    return 0;
}
