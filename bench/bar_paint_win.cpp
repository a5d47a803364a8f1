// What one immediate repaint of the progress bar costs, and which of its steps take the time. The bar is the
// product's, with the product's settings, in a plain top-level window; each step is repeated and its median, 90th
// percentile, largest and mean per call are printed in milliseconds.
//
//   bar_paint.exe [REPEATS]     default 300, the rows of the many-small-files download
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "ui/form_layout.h"
#include "ui/progress_bar.h"

namespace {

// Converts two performance-counter readings to milliseconds; the counter frequency is queried
// once, on the first call. For example, at 10,000,000 ticks per second a difference of 25,000
// ticks gives 2.5 ms.
double Milliseconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    return static_cast<double>(to.QuadPart - from.QuadPart) * 1000.0 / frequency;
}

// Times each call of run, passing its index i so the step can vary its input. The mean is taken
// before sorting. The median is entry size/2 and the 90th percentile entry size*9/10 of the sorted
// times: with 300 repeats, these are entries 150 and 270.
void Measure(const char* step, int repeats, const std::function<void(int)>& run) {
    std::vector<double> times;
    times.reserve(repeats);
    for (int i = 0; i < repeats; ++i) {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        run(i);
        QueryPerformanceCounter(&end);
        times.push_back(Milliseconds(start, end));
    }
    double sum = 0;
    for (double t : times) {
        sum += t;
    }
    std::sort(times.begin(), times.end());
    std::printf("%-52s median %6.3f  p90 %6.3f  max %6.3f  mean %6.3f ms\n", step, times[times.size() / 2],
                times[times.size() * 9 / 10], times.back(), sum / repeats);
}

// The host window keeps default handling, so it paints nothing but its class brush.
LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

// Drives the message loop until nothing is waiting, so each step starts from a settled window.
void Settle() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&message);
    }
}

} // namespace

int main(int argc, char** argv) {
    // A non-numeric or non-positive argument gives at least 1, so Measure never indexes an empty
    // vector.
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;

    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = PlainWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"BarPaintHost";
    // A system colour index plus one is accepted where a brush handle is expected.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    RegisterClassW(&windowClass);
    const RECT barRect{8, 8, 8 + 561, 8 + 32};
    GradientProgressBar bar; // outlives its window, which goes with the host
    const UniqueWindow host(CreateWindowExW(0, L"BarPaintHost", L"", WS_POPUP | WS_VISIBLE, 100, 100, 600, 60, nullptr,
                                            nullptr, windowClass.hInstance, nullptr));
    bar.Create(kMainFormLayout.ProgressBar, host.get(), barRect, LayoutScale::OfScreen());
    // With 100 parts, the values passed to SetPartsComplete below read directly as percent.
    bar.SetTotalParts(100);
    // The first paint and any queued messages are finished before any timing starts.
    UpdateWindow(host.get());
    Settle();
    HWND window = bar.Handle();

    // What a small file costs the bar: to 0 % at the row start, to 100 % at its end.
    Measure("percent change (0 % <-> 100 %), painted at once", repeats,
            [&](int i) { bar.SetPartsComplete(i % 2 == 0 ? 100 : 0); });
    // i % 100 + 1 runs 1, 2, …, 100 and then back to 1, so every call changes the value.
    Measure("percent change (1 % steps), painted at once", repeats,
            [&](int i) { bar.SetPartsComplete(static_cast<std::uint32_t>(i % 100 + 1)); });
    // Messages left queued by the previous steps are handled here, so they are not charged to the
    // next step.
    Settle();
    // RDW_UPDATENOW paints before returning, so the time includes the paint itself.
    Measure("repaint only (RedrawWindow, same percent)", repeats,
            [&](int) { RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW); });
    // The text alternates on each call, so every call really changes it.
    Measure("window text only", repeats, [&](int i) { SetWindowTextW(window, i % 2 == 0 ? L"100%" : L"0%"); });
    Settle();

    RECT client;
    GetClientRect(window, &client);
    Measure("GetDC/ReleaseDC", repeats, [&](int) { ReleaseDC(window, GetDC(window)); });
    const WindowDc windowDc(window);
    HDC screen = windowDc.get();
    Measure("off-screen DC and bitmap made, copied, freed", repeats,
            [&](int) { BufferedPaint(screen, client).present(); });
    // The memory DC and bitmap are made once, at the client's size, and the bitmap stays selected.
    // The steps below therefore time drawing alone, without buffer setup.
    const UniqueMemoryDc memoryDc(CreateCompatibleDC(screen));
    const UniqueBitmap bitmap(CreateCompatibleBitmap(screen, client.right, client.bottom));
    HDC memory = memoryDc.get();
    const SelectedObject selectedBitmap(memory, bitmap.get());
    Measure("frame (DrawEdge)", repeats, [&](int) {
        RECT frame = client;
        DrawEdge(memory, &frame, BDR_SUNKENOUTER, BF_RECT);
    });
    // One opaque, text-less ExtTextOut fills each pixel row of each part, inside the one-pixel
    // frame; a 32-pixel-high client gives 30 rows and 60 calls. The colours depend on row and on
    // i, so successive calls never repeat a fill.
    Measure("gradient, one ExtTextOut per part and row", repeats, [&](int i) {
        for (int row = 0; row < client.bottom - 2; ++row) {
            const RECT left{1, 1 + row, 280, 2 + row};
            const RECT right{280, 1 + row, client.right - 1, 2 + row};
            SetBkColor(memory, RGB(row, i % 256, 0));
            ExtTextOutW(memory, 0, 0, ETO_OPAQUE, &left, nullptr, 0, nullptr);
            SetBkColor(memory, RGB(0, row, i % 256));
            ExtTextOutW(memory, 0, 0, ETO_OPAQUE, &right, nullptr, 0, nullptr);
        }
    });
    const UniqueFont font = CreateLayoutFont(kMainFormLayout.ProgressBar.font, LayoutScale::OfScreen());
    // SaveDC and RestoreDC undo each pass's clip, so the second pass is clipped only to the right
    // part, x from 280 to the frame.
    Measure("text, drawn twice under a clip", repeats, [&](int) {
        const SelectedObject selectedFont(memory, font.get());
        SetBkMode(memory, TRANSPARENT);
        for (int part = 0; part < 2; ++part) {
            const int saved = SaveDC(memory);
            IntersectClipRect(memory, part == 0 ? 1 : 280, 1, part == 0 ? 280 : client.right - 1, client.bottom - 1);
            RECT area{1, 1, client.right - 1, client.bottom - 1};
            DrawTextW(memory, L"45%", 3, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            RestoreDC(memory, saved);
        }
    });
    Measure("off-screen copy to the window (BitBlt)", repeats,
            [&](int) { BitBlt(screen, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY); });
    // GdiFlush makes batched GDI work finish inside the timing, which BitBlt alone may return
    // before.
    Measure("BitBlt + GdiFlush", repeats, [&](int) {
        BitBlt(screen, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
        GdiFlush();
    });
    return 0;
}
