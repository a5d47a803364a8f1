#include "ui/progress_bar.h"

#include <algorithm>
#include <string>

#include "ui/window_class.h"

namespace {

// Colour of row `row` of a part `height` rows high: `edge` in the top and bottom rows, `middle` in the middle.
COLORREF MirroredGradient(COLORREF edge, COLORREF middle, int row, int height) {
    const int mid = height / 2;
    if (row <= mid) {
        return BlendColor(edge, middle, row, mid);
    }
    return BlendColor(edge, middle, height - 1 - row, height - 1 - mid);
}

std::wstring PercentText(std::uint16_t percent) {
    return std::to_wstring(percent) + L"%";
}

constexpr UINT_PTR kFrameTimer = 1;

} // namespace

std::uint64_t RoundHalfEven(std::uint64_t numerator, std::uint64_t denominator) {
    const std::uint64_t quotient = numerator / denominator;
    const std::uint64_t twiceRemainder = numerator % denominator * 2;
    if (twiceRemainder > denominator || (twiceRemainder == denominator && quotient % 2 == 1)) {
        return quotient + 1;
    }
    return quotient;
}

void GradientProgressBar::Create(const ProgressBarSettings& stored, HWND parent, const RECT& rect,
                                 const LayoutScale& scale) {
    stored_ = stored;
    font_ = CreateLayoutFont(stored.font, scale);
    window_ = CreateOwnedWindow(*this, L"UpdaterProgressBar", IDC_ARROW,
                                {0, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, rect, parent, 0});
}

void GradientProgressBar::SetTotalParts(std::uint32_t total) {
    if (total == totalParts_) {
        return;
    }
    totalParts_ = total;
    partsComplete_ = 0;
    SetPercent(0);
}

void GradientProgressBar::SetPartsComplete(std::uint32_t parts) {
    if (parts == partsComplete_) {
        return;
    }
    partsComplete_ = parts < totalParts_ ? parts : totalParts_;
    if (totalParts_ != 0) {
        SetPercent(static_cast<std::uint16_t>(RoundHalfEven(std::uint64_t{partsComplete_} * 100, totalParts_)));
    }
}

void GradientProgressBar::SetPercent(std::uint16_t percent) {
    if (percent == percent_) {
        return;
    }
    percent_ = percent;
    if (window_ == nullptr) {
        return;
    }
    // A download of small files changes the bar twice a file, hundreds of times a second, and under Wine drawing
    // it costs a fifth of such a download: no eye sees more than a frame's last change.
    const auto since = std::chrono::steady_clock::now() - drawn_;
    if (since >= kFrame) {
        PaintNow();
    } else if (!drawDue_) {
        drawDue_ = true;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(kFrame - since).count();
        SetTimer(window_, kFrameTimer, static_cast<UINT>(left), nullptr);
    }
}

void GradientProgressBar::PaintNow() {
    // Straight through a DC of the window rather than RedrawWindow: under Wine the trip through WM_PAINT costs
    // several times the drawing itself, and a download of small files repaints twice a file.
    // Nothing is validated: a WM_PAINT that was already due comes all the same and draws the same again, which is
    // rarer and cheaper than a round trip to the window system after every paint.
    const WindowDc dc(window_);
    DrawWhole(dc.get());
}

void GradientProgressBar::DrawWhole(HDC target) {
    drawn_ = std::chrono::steady_clock::now();
    drawDue_ = false;
    RECT client;
    GetClientRect(window_, &client);
    if (client.right > client.left && client.bottom > client.top) {
        paintBuffer_.Draw(target, client, [this](HDC memory) { Paint(memory); });
    }
}

RECT GradientProgressBar::InteriorRect() const {
    RECT interior;
    GetClientRect(window_, &interior);
    InflateRect(&interior, -1, -1);
    return interior;
}

int GradientProgressBar::FilledWidth() const {
    const RECT interior = InteriorRect();
    const int width = interior.right - interior.left;
    if (percent_ >= 100) {
        return width;
    }
    return static_cast<int>(RoundHalfEven(static_cast<std::uint64_t>(width) * percent_, 100));
}

void GradientProgressBar::Paint(HDC dc) const {
    RECT client;
    GetClientRect(window_, &client);
    DrawEdge(dc, &client, BDR_SUNKENOUTER, BF_RECT);

    const RECT interior = InteriorRect();
    const int height = interior.bottom - interior.top;
    const int split = interior.left + FilledWidth();
    const COLORREF barColor = ResolveColor(stored_.barColor);
    const COLORREF barStop = ResolveColor(stored_.barColorStop);
    const COLORREF backColor = ResolveColor(stored_.backColor);
    const COLORREF backStop = ResolveColor(stored_.backColorStop);
    for (int row = 0; row < height; ++row) {
        const int y = interior.top + row;
        const RECT filled{interior.left, y, split, y + 1};
        const RECT rest{split, y, interior.right, y + 1};
        SetBkColor(dc, MirroredGradient(barColor, barStop, row, height));
        ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &filled, nullptr, 0, nullptr);
        SetBkColor(dc, MirroredGradient(backColor, backStop, row, height));
        ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &rest, nullptr, 0, nullptr);
    }

    // One text, two colours: drawn twice, each time clipped to one part.
    std::wstring text = PercentText(percent_);
    SelectedObject font(dc, font_.get());
    SetBkMode(dc, TRANSPARENT);
    const RECT parts[] = {{interior.left, interior.top, split, interior.bottom},
                          {split, interior.top, interior.right, interior.bottom}};
    const COLORREF colors[] = {ResolveColor(stored_.fillTextColor), ResolveColor(stored_.font.color)};
    for (int part = 0; part < 2; ++part) {
        const int saved = SaveDC(dc);
        IntersectClipRect(dc, parts[part].left, parts[part].top, parts[part].right, parts[part].bottom);
        SetTextColor(dc, colors[part]);
        RECT area = interior;
        DrawTextW(dc, text.data(), static_cast<int>(text.size()), &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        RestoreDC(dc, saved);
    }
}

LRESULT GradientProgressBar::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_ERASEBKGND:
        return 1;
    // The window text is the percentage, made when asked: storing it with every change is a round trip to the
    // window system, twice a file in a download of small files.
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(PercentText(percent_).size());
    case WM_GETTEXT: {
        const std::wstring text = PercentText(percent_);
        auto* buffer = reinterpret_cast<wchar_t*>(lParam);
        if (wParam == 0 || buffer == nullptr) {
            return 0;
        }
        const std::size_t copied = std::min<std::size_t>(text.size(), wParam - 1);
        std::copy_n(text.data(), copied, buffer);
        buffer[copied] = L'\0';
        return static_cast<LRESULT>(copied);
    }
    case WM_TIMER:
        if (wParam != kFrameTimer) {
            return DefWindowProcW(window, message, wParam, lParam);
        }
        KillTimer(window, kFrameTimer);
        if (drawDue_) {
            PaintNow();
        }
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paintStruct;
        DrawWhole(BeginPaint(window, &paintStruct));
        EndPaint(window, &paintStruct);
        return 0;
    }
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}
