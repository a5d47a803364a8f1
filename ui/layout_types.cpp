/*
 * Turns stored layout values into what GDI takes: colours resolved and blended, and 96-dpi bounds
 * and font heights scaled by the screen's dpi.
 */
#include "ui/layout_types.h"

#include <cwchar>

COLORREF ResolveColor(COLORREF stored) {
    // With the top bit set, the low byte is a system colour index, so kHighlightColor looks up
    // COLOR_HIGHLIGHT.
    if ((stored & 0x80000000u) != 0) {
        return GetSysColor(static_cast<int>(stored & 0xFFu));
    }
    return stored;
}

namespace {

BYTE BlendChannel(BYTE from, BYTE to, int step, int steps) {
    // Adding steps / 2 rounds to the nearest value: 0 to 255 at step 1 of 2 gives (255 + 1) / 2 =
    // 128.
    return static_cast<BYTE>((from * (steps - step) + to * step + steps / 2) / steps);
}

} // namespace

COLORREF BlendColor(COLORREF from, COLORREF to, int step, int steps) {
    if (steps <= 0) {
        return from;
    }
    return RGB(BlendChannel(GetRValue(from), GetRValue(to), step, steps),
               BlendChannel(GetGValue(from), GetGValue(to), step, steps),
               BlendChannel(GetBValue(from), GetBValue(to), step, steps));
}

LayoutScale LayoutScale::OfScreen() {
    WindowDc screen(nullptr);
    const int dpi = GetDeviceCaps(screen.get(), LOGPIXELSY);
    return LayoutScale{dpi > 0 ? dpi : kDesignDpi};
}

RECT LayoutScale::Rect(const Bounds& bounds) const {
    const LayoutScale& scale = *this;
    // Far edges are scaled from the sum: at 192 dpi, {550, 4, 23, 22} gives {1100, 8, 1146, 52}.
    return RECT{scale(bounds.left), scale(bounds.top), scale(bounds.left + bounds.width),
                scale(bounds.top + bounds.height)};
}

UniqueFont CreateLayoutFont(const FontSettings& stored, const LayoutScale& scale) {
    LOGFONTW font{};
    font.lfHeight = scale(stored.height);
    font.lfWeight = stored.bold ? FW_BOLD : FW_NORMAL;
    font.lfCharSet = stored.charset;
    font.lfOutPrecision = OUT_DEFAULT_PRECIS;
    font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    font.lfQuality = DEFAULT_QUALITY;
    font.lfPitchAndFamily = DEFAULT_PITCH;
    // font{} zeroed the name and at most LF_FACESIZE - 1 characters are copied, so the name stays
    // terminated.
    wcsncpy(font.lfFaceName, stored.face, LF_FACESIZE - 1);
    return UniqueFont(CreateFontIndirectW(&font));
}
