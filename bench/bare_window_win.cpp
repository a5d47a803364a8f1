// The peer of the updater's start-to-window time: the least a Win32 program does to show a window. It registers
// a class of the updater's main window's name (so the UI driver finds it the same way), shows a window of the
// updater's size, paints nothing but the class brush, and ends when it is closed or after ten seconds.
// Built a second time as list_window, with WITH_LIST_VIEW: the same window holding a report-view list view with
// the updater's columns, which is what the common controls DLL and the list alone cost the updater's first frame.
#include <windows.h>

#ifdef WITH_LIST_VIEW
#include <commctrl.h>
#endif

namespace {

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY || (message == WM_TIMER && wParam == 1)) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = L"TMainForm";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, L"TMainForm", L"bare", WS_POPUP | WS_THICKFRAME, 100, 100, 585, 486,
                                  nullptr, nullptr, instance, nullptr);
#ifdef WITH_LIST_VIEW
    const INITCOMMONCONTROLSEX classes{sizeof classes, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&classes);
    HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 8, 120, 569, 300, window,
                                nullptr, instance, nullptr);
    for (int column = 0; column < 5; ++column) {
        LVCOLUMNW settings{};
        settings.mask = LVCF_WIDTH | LVCF_SUBITEM;
        settings.cx = column < 4 ? 140 : 0;
        settings.iSubItem = column;
        SendMessageW(list, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&settings));
    }
#endif
    SetTimer(window, 1, 10000, nullptr);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    return 0;
}
