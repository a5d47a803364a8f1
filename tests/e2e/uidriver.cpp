// uidriver: looks at and drives the updater's main window from another process, the way a user would.
// Built with mingw-w64 and run in the same Wine prefix and display as the updater (scripts/wine-run).
// Output is UTF-8 on stdout, one value per line; diagnostics go to stderr.
// Exit codes: 0 success, 1 failure (window, box or control not found, bad answer), 2 usage, 3 time-out.
//
// The updater's main window is the top-level window of class "TMainForm"; coordinates are its client pixels.
//
//   wait-window <timeout_ms>        wait until the main window is visible; prints "<hwnd hex>\t<caption>"
//   wait-gone <timeout_ms>          wait until no main window exists any more (the program has ended)
//   caption                         the main window's caption
//   rect                            the main window's screen rect "left top right bottom" (frame included)
//   rows                            one line per list row: caption \t sub-item 0 \t sub-item 1 \t sub-item 2
//                                   (file name, new version, current version, URL)
//   progress                        the progress bar's shown text, e.g. "45%"
//   wait-box <timeout_ms>           wait for a message box (#32770) of the updater's process, or, its window gone,
//                                   with the updater's title; prints three lines: its caption, its text, and its
//                                   icon: "information", "warning" or "none"
//   press-ok                        click the OK button of that message box (BM_CLICK)
//   click-close                     a real left click (SendInput) in the middle of the close button
//   alt-f4                          brings the main window to the front and presses Alt+F4 (SendInput)
//   shown-at <timeout_ms>           prints "waiting", then waits, looking every millisecond, until the main window is
//                                   visible, and prints the time it was first seen as Unix seconds (for a bench
//                                   that starts the program once the driver waits)
//   click-close-when-shown <timeout_ms>
//                                   wait until the main window is visible, then click close at once, in one
//                                   process (a separate call can miss the 600 ms settling wait); prints the
//                                   time of the click as Unix seconds
//   pixel <x> <y>                   the screen colour at a client point, as RRGGBB
//   count-color <x> <y> <w> <h> <RRGGBB>
//                                   how many pixels of the client rectangle have that colour
//   drag <x> <y> <dx> <dy> [left|right|middle]
//                                   press the button (left by default) at a client point, move by dx,dy,
//                                   release; prints the window's screen rect "left top right bottom" afterwards
//   screenshot <file.bmp>           the window's screen area (frame included) as a 24-bit BMP
//   syscolor <index>                a system colour (GetSysColor index, e.g. 16 button shadow) as RRGGBB
//
// Only one updater window may be on the display at a time (CTest: RESOURCE_LOCK desktop).
#include <windows.h>

#include <commctrl.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kTimedOut = 3;

void Print(const std::wstring& text) {
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), length, nullptr, nullptr);
    utf8 += '\n';
    fwrite(utf8.data(), 1, utf8.size(), stdout);
    fflush(stdout);
}

int Fail(const char* why) {
    fprintf(stderr, "uidriver: %s\n", why);
    return kFailed;
}

std::wstring WindowText(HWND window) {
    wchar_t text[1024] = {};
    // WM_GETTEXT is marshalled across processes by the system.
    SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, nullptr);
    return text;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

HWND MainWindow() {
    return FindWindowW(L"TMainForm", nullptr);
}

// The caption of the updater's window and of every box it shows.
const std::wstring kUpdaterTitle = L"Vornik即时通升级";

// Polls `probe` every `intervalMs` until it yields a window or `timeoutMs` has passed.
HWND WaitFor(DWORD timeoutMs, const std::function<HWND()>& probe, DWORD intervalMs = 50) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (HWND found = probe()) {
            return found;
        }
        if (GetTickCount() - start >= timeoutMs) {
            return nullptr;
        }
        Sleep(intervalMs);
    }
}

HWND VisibleMainWindow() {
    HWND window = MainWindow();
    return window != nullptr && IsWindowVisible(window) ? window : nullptr;
}

void PrintUnixSeconds() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    const ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    wchar_t seconds[64];
    swprintf(seconds, 64, L"%.3f", (ticks - 116444736000000000ULL) / 1e7); // FILETIME epoch is 1601
    Print(seconds);
}

HWND FindDescendant(HWND parent, const wchar_t* className) {
    struct Search {
        const wchar_t* className;
        HWND found;
    } search{className, nullptr};
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM context) -> BOOL {
            auto* s = reinterpret_cast<Search*>(context);
            if (ClassOf(child) == s->className) {
                s->found = child;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The visible message box owned by the updater's process, if any.
HWND FindMessageBox() {
    // Once its window is gone (the start watch and the take-back), the updater's boxes are known by their caption.
    struct Search {
        DWORD process;
        HWND found;
    } search{0, nullptr};
    if (HWND main = MainWindow())
        GetWindowThreadProcessId(main, &search.process);
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto* s = reinterpret_cast<Search*>(context);
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            const bool updaters = s->process != 0 ? process == s->process : WindowText(window) == kUpdaterTitle;
            if (updaters && IsWindowVisible(window) && ClassOf(window) == L"#32770") {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Screen pixels of a rectangle, read from the screen (another process's window DC does not give them).
class ScreenPixels {
public:
    explicit ScreenPixels(const RECT& area)
        : width_(area.right - area.left), height_(area.bottom - area.top),
          pixels_(static_cast<size_t>(width_) * static_cast<size_t>(height_)) {
        HDC screen = GetDC(nullptr);
        HDC memory = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, width_, height_);
        HGDIOBJ previous = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, width_, height_, screen, area.left, area.top, SRCCOPY);
        SelectObject(memory, previous);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width_;
        info.bmiHeader.biHeight = -height_;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        GetDIBits(memory, bitmap, 0, static_cast<UINT>(height_), pixels_.data(), &info, DIB_RGB_COLORS);
        DeleteObject(bitmap);
        DeleteDC(memory);
        ReleaseDC(nullptr, screen);
    }
    int width() const { return width_; }
    int height() const { return height_; }
    // 0xRRGGBB
    unsigned at(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x] & 0xFFFFFFu; }

private:
    int width_;
    int height_;
    std::vector<unsigned> pixels_;
};

RECT ClientAreaOnScreen(HWND window, int x, int y, int width, int height) {
    POINT origin{x, y};
    ClientToScreen(window, &origin);
    return RECT{origin.x, origin.y, origin.x + width, origin.y + height};
}

std::wstring Hex(unsigned color) {
    wchar_t text[8];
    swprintf(text, 8, L"%06X", color);
    return text;
}

void SendMouse(DWORD flags) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    SendInput(1, &input, sizeof(input));
}

void MoveMouseTo(POINT screen) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = MulDiv(screen.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
    input.mi.dy = MulDiv(screen.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &input, sizeof(input));
}

// Reads the text of one list cell through memory of the updater's process: LVM_GETITEMTEXTW takes a pointer.
class RemoteListReader {
public:
    explicit RemoteListReader(HWND list) : list_(list) {
        DWORD processId = 0;
        GetWindowThreadProcessId(list, &processId);
        process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
        if (process_ != nullptr) {
            remote_ = VirtualAllocEx(process_, nullptr, sizeof(LVITEMW) + kChars * sizeof(wchar_t),
                                     MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        }
    }
    ~RemoteListReader() {
        if (remote_ != nullptr) {
            VirtualFreeEx(process_, remote_, 0, MEM_RELEASE);
        }
        if (process_ != nullptr) {
            CloseHandle(process_);
        }
    }
    bool ok() const { return remote_ != nullptr; }

    std::optional<std::wstring> Cell(int row, int column) {
        auto* remoteText = reinterpret_cast<wchar_t*>(static_cast<char*>(remote_) + sizeof(LVITEMW));
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = remoteText;
        item.cchTextMax = kChars;
        if (!WriteProcessMemory(process_, remote_, &item, sizeof(item), nullptr)) {
            return std::nullopt;
        }
        const auto length =
            static_cast<size_t>(SendMessageW(list_, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(remote_)));
        std::wstring text(length, L'\0');
        if (length > 0 && !ReadProcessMemory(process_, remoteText, text.data(), length * sizeof(wchar_t), nullptr)) {
            return std::nullopt;
        }
        return text;
    }

private:
    static constexpr int kChars = 4096;
    HWND list_;
    HANDLE process_ = nullptr;
    void* remote_ = nullptr;
};

int Rows(HWND main) {
    HWND list = FindDescendant(main, L"SysListView32");
    if (list == nullptr) {
        return Fail("no list in the main window");
    }
    RemoteListReader reader(list);
    if (!reader.ok()) {
        return Fail("cannot reach the updater's memory");
    }
    const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < count; ++row) {
        std::wstring line;
        for (int column = 0; column < 4; ++column) {
            const auto cell = reader.Cell(row, column);
            if (!cell) {
                return Fail("reading a list cell failed");
            }
            line += (column > 0 ? L"\t" : L"") + *cell;
        }
        Print(line);
    }
    return kOk;
}

// Icon kind of a message box from the colours of its icon: blue for information, yellow for a warning.
std::wstring IconKind(HWND box) {
    struct Search {
        HWND icon;
    } search{nullptr};
    EnumChildWindows(
        box,
        [](HWND child, LPARAM context) -> BOOL {
            const LONG style = GetWindowLongW(child, GWL_STYLE);
            if (ClassOf(child) == L"Static" && (style & SS_TYPEMASK) == SS_ICON && IsWindowVisible(child)) {
                reinterpret_cast<Search*>(context)->icon = child;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.icon == nullptr || SendMessageW(search.icon, STM_GETICON, 0, 0) == 0) {
        return L"none";
    }
    RECT area;
    GetWindowRect(search.icon, &area);
    const ScreenPixels pixels(area);
    int blue = 0;
    int yellow = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            const unsigned c = pixels.at(x, y);
            const int r = static_cast<int>(c >> 16), g = static_cast<int>((c >> 8) & 0xFF),
                      b = static_cast<int>(c & 0xFF);
            blue += (b > 150 && r < 120 && b > g) ? 1 : 0;
            yellow += (r > 180 && g > 140 && b < 100) ? 1 : 0;
        }
    }
    if (blue == 0 && yellow == 0) {
        return L"none";
    }
    return blue > yellow ? L"information" : L"warning";
}

void PrintRect(const RECT& rect) {
    Print(std::to_wstring(rect.left) + L" " + std::to_wstring(rect.top) + L" " + std::to_wstring(rect.right) + L" " +
          std::to_wstring(rect.bottom));
}

int Drag(HWND main, int x, int y, int dx, int dy, const std::wstring& button) {
    DWORD down = MOUSEEVENTF_LEFTDOWN, up = MOUSEEVENTF_LEFTUP;
    if (button == L"right") {
        down = MOUSEEVENTF_RIGHTDOWN;
        up = MOUSEEVENTF_RIGHTUP;
    } else if (button == L"middle") {
        down = MOUSEEVENTF_MIDDLEDOWN;
        up = MOUSEEVENTF_MIDDLEUP;
    } else if (button != L"left") {
        return kUsage;
    }
    POINT start{x, y};
    ClientToScreen(main, &start);
    MoveMouseTo(start);
    Sleep(100);
    SendMouse(down);
    Sleep(200);
    constexpr int kSteps = 10;
    for (int step = 1; step <= kSteps; ++step) {
        MoveMouseTo(POINT{start.x + dx * step / kSteps, start.y + dy * step / kSteps});
        Sleep(30);
    }
    Sleep(100);
    SendMouse(up);
    // Let the window settle where the move loop left it.
    RECT rect{}, previous{};
    GetWindowRect(main, &previous);
    for (int i = 0; i < 20; ++i) {
        Sleep(50);
        GetWindowRect(main, &rect);
        if (EqualRect(&rect, &previous) && i >= 4) {
            break;
        }
        previous = rect;
    }
    PrintRect(rect);
    return kOk;
}

int Screenshot(HWND main, const std::wstring& file) {
    RECT area;
    GetWindowRect(main, &area);
    const ScreenPixels pixels(area);
    const int rowBytes = (pixels.width() * 3 + 3) & ~3;
    BITMAPFILEHEADER fileHeader{};
    BITMAPINFOHEADER info{};
    info.biSize = sizeof(info);
    info.biWidth = pixels.width();
    info.biHeight = pixels.height();
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    info.biSizeImage = static_cast<DWORD>(rowBytes * pixels.height());
    fileHeader.bfType = 0x4D42;
    fileHeader.bfOffBits = sizeof(fileHeader) + sizeof(info);
    fileHeader.bfSize = fileHeader.bfOffBits + info.biSizeImage;
    std::ofstream out(file.c_str(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(&fileHeader), sizeof(fileHeader));
    out.write(reinterpret_cast<const char*>(&info), sizeof(info));
    std::vector<unsigned char> row(static_cast<size_t>(rowBytes), 0);
    for (int y = pixels.height() - 1; y >= 0; --y) {
        for (int x = 0; x < pixels.width(); ++x) {
            const unsigned c = pixels.at(x, y);
            row[x * 3 + 0] = static_cast<unsigned char>(c & 0xFF);
            row[x * 3 + 1] = static_cast<unsigned char>((c >> 8) & 0xFF);
            row[x * 3 + 2] = static_cast<unsigned char>((c >> 16) & 0xFF);
        }
        out.write(reinterpret_cast<const char*>(row.data()), rowBytes);
    }
    return out ? kOk : Fail("cannot write the screenshot");
}

// A real left click in the middle of the close button, `settleMs` after the pointer got there.
int ClickClose(HWND main, DWORD settleMs) {
    HWND button = FindDescendant(main, L"UpdaterCloseButton");
    if (button == nullptr) {
        return Fail("no close button");
    }
    RECT rect;
    GetWindowRect(button, &rect);
    MoveMouseTo(POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2});
    Sleep(settleMs);
    SendMouse(MOUSEEVENTF_LEFTDOWN);
    Sleep(50);
    SendMouse(MOUSEEVENTF_LEFTUP);
    return kOk;
}

void SendKey(WORD key, DWORD flags) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = flags;
    SendInput(1, &input, sizeof(input));
}

// The keys a user presses to close the active window; the system turns them into SC_CLOSE and then WM_CLOSE.
int PressAltF4(HWND main) {
    SetForegroundWindow(main);
    SetFocus(main);
    Sleep(100);
    SendKey(VK_MENU, 0);
    SendKey(VK_F4, 0);
    Sleep(50);
    SendKey(VK_F4, KEYEVENTF_KEYUP);
    SendKey(VK_MENU, KEYEVENTF_KEYUP);
    return kOk;
}

int Run(const std::vector<std::wstring>& args) {
    if (args.empty()) {
        return kUsage;
    }
    const std::wstring& command = args[0];
    auto number = [&](size_t index) { return static_cast<int>(std::wcstol(args[index].c_str(), nullptr, 0)); };
    auto needs = [&](size_t count) { return args.size() >= count + 1; };

    if (command == L"click-close-when-shown" && needs(1)) {
        HWND shown = WaitFor(static_cast<DWORD>(number(1)), VisibleMainWindow);
        if (shown == nullptr) {
            return kTimedOut;
        }
        const int result = ClickClose(shown, 10);
        PrintUnixSeconds();
        return result;
    }
    if (command == L"shown-at" && needs(1)) {
        Print(L"waiting");
        if (WaitFor(static_cast<DWORD>(number(1)), VisibleMainWindow, 1) == nullptr) {
            return kTimedOut;
        }
        PrintUnixSeconds();
        return kOk;
    }
    if (command == L"wait-window" && needs(1)) {
        HWND main = WaitFor(static_cast<DWORD>(number(1)), VisibleMainWindow);
        if (main == nullptr) {
            return kTimedOut;
        }
        wchar_t handle[32];
        swprintf(handle, 32, L"%llx", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(main)));
        Print(std::wstring(handle) + L"\t" + WindowText(main));
        return kOk;
    }
    if (command == L"wait-gone" && needs(1)) {
        const DWORD start = GetTickCount();
        while (MainWindow() != nullptr) {
            if (GetTickCount() - start >= static_cast<DWORD>(number(1))) {
                return kTimedOut;
            }
            Sleep(50);
        }
        return kOk;
    }
    if (command == L"wait-box" && needs(1)) {
        HWND box = WaitFor(static_cast<DWORD>(number(1)), FindMessageBox);
        if (box == nullptr) {
            return kTimedOut;
        }
        Sleep(200); // the box paints its icon after it shows
        Print(WindowText(box));
        Print(WindowText(GetDlgItem(box, 0xFFFF)));
        Print(IconKind(box));
        return kOk;
    }
    if (command == L"syscolor" && needs(1)) {
        const COLORREF color = GetSysColor(number(1));
        Print(Hex((GetRValue(color) << 16) | (GetGValue(color) << 8) | GetBValue(color)));
        return kOk;
    }
    if (command == L"press-ok") {
        HWND box = FindMessageBox();
        HWND ok = box != nullptr ? GetDlgItem(box, IDOK) : nullptr;
        if (ok == nullptr) {
            return Fail("no message box with an OK button");
        }
        PostMessageW(ok, BM_CLICK, 0, 0);
        return kOk;
    }

    HWND main = MainWindow();
    if (main == nullptr) {
        return Fail("no main window");
    }
    if (command == L"caption") {
        Print(WindowText(main));
        return kOk;
    }
    if (command == L"rect") {
        RECT rect;
        GetWindowRect(main, &rect);
        PrintRect(rect);
        return kOk;
    }
    if (command == L"rows") {
        return Rows(main);
    }
    if (command == L"progress") {
        HWND bar = FindDescendant(main, L"UpdaterProgressBar");
        if (bar == nullptr) {
            return Fail("no progress bar");
        }
        Print(WindowText(bar));
        return kOk;
    }
    if (command == L"click-close") {
        return ClickClose(main, 100);
    }
    if (command == L"alt-f4") {
        return PressAltF4(main);
    }
    if (command == L"pixel" && needs(2)) {
        const ScreenPixels pixels(ClientAreaOnScreen(main, number(1), number(2), 1, 1));
        Print(Hex(pixels.at(0, 0)));
        return kOk;
    }
    if (command == L"count-color" && needs(5)) {
        const ScreenPixels pixels(ClientAreaOnScreen(main, number(1), number(2), number(3), number(4)));
        const auto wanted = static_cast<unsigned>(std::wcstoul(args[5].c_str(), nullptr, 16));
        int count = 0;
        for (int y = 0; y < pixels.height(); ++y) {
            for (int x = 0; x < pixels.width(); ++x) {
                count += pixels.at(x, y) == wanted ? 1 : 0;
            }
        }
        Print(std::to_wstring(count));
        return kOk;
    }
    if (command == L"drag" && needs(4)) {
        return Drag(main, number(1), number(2), number(3), number(4), args.size() > 5 ? args[5] : L"left");
    }
    if (command == L"screenshot" && needs(1)) {
        return Screenshot(main, args[1]);
    }
    return kUsage;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    const std::vector<std::wstring> args(argv + 1, argv + argc);
    const int result = Run(args);
    if (result == kUsage) {
        fprintf(stderr, "usage: uidriver <command> [arguments]; see the top of uidriver.cpp\n");
    } else if (result == kTimedOut) {
        fprintf(stderr, "uidriver: timed out\n");
    }
    return result;
}
