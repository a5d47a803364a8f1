#pragma once
#include <windows.h>

#include <chrono>
#include <cstdint>

#include "ui/handles.h"
#include "ui/layout_types.h"

// Stored settings of the progress bar: a one-pixel status frame around an interior split at the progress
// point. Each part is a vertical gradient whose top and bottom rows have the part's colour and whose middle
// row has its stop colour. The percentage is centred on the interior in `font`: `fillTextColor` over the
// filled part, the font's colour over the rest.
struct ProgressBarSettings {
    COLORREF barColor = kHighlightColor;
    COLORREF barColorStop = kWhite;
    COLORREF backColor = kWhite;
    COLORREF backColorStop = kWhite;
    COLORREF fillTextColor = kWhite;
    FontSettings font;
};

// Rounds numerator / denominator to the nearest integer, halves to the even neighbour. denominator > 0.
std::uint64_t RoundHalfEven(std::uint64_t numerator, std::uint64_t denominator);

// The gradient progress bar, driven by counts. Its window text (WM_GETTEXT) is the shown percentage ("45%").
class GradientProgressBar {
public:
    void Create(const ProgressBarSettings& stored, HWND parent, const RECT& rect, const LayoutScale& scale);

    // A changed total is stored and resets PartsComplete and the percentage to 0; the same total changes nothing.
    void SetTotalParts(std::uint32_t total);
    // A changed count is stored held to at most TotalParts; with a non-zero total the percentage follows,
    // PartsComplete / TotalParts x 100 rounded halves to even. Any total, all ones included, is safe.
    void SetPartsComplete(std::uint32_t parts);
    std::uint32_t TotalParts() const { return totalParts_; }
    std::uint32_t PartsComplete() const { return partsComplete_; }
    // The shown percentage, 0 to 100. A change is drawn at once when the bar was last drawn a frame (kFrame) or more
    // ago; changes that come closer together are drawn once, the last of them when the frame ends and the
    // window's messages are next dispatched.
    std::uint16_t Percent() const { return percent_; }
    // Width in pixels of the filled part of the interior.
    int FilledWidth() const;
    RECT InteriorRect() const;

    static constexpr std::chrono::milliseconds kFrame{16};

    HWND Handle() const { return window_; }
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    void SetPercent(std::uint16_t percent);
    void PaintNow();
    // The whole client area through the reused off-screen bitmap, in one copy to `target`.
    void DrawWhole(HDC target);
    void Paint(HDC dc) const;

    ProgressBarSettings stored_;
    UniqueFont font_;
    HWND window_ = nullptr;
    std::uint32_t totalParts_ = 0;
    std::uint32_t partsComplete_ = 0;
    std::uint16_t percent_ = 0;
    ReusedPaintBuffer paintBuffer_;
    std::chrono::steady_clock::time_point drawn_; // when the bar was last drawn
    bool drawDue_ = false;                        // a change waits for the end of the frame
};
