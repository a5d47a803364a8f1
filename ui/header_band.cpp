/*
 * Keeps a band's rectangle and colours and paints it for its parent, one pixel row at a time.
 */
#include "ui/header_band.h"

void HeaderBand::Create(const HeaderBandSettings& stored, const LayoutScale& scale) {
    stored_ = stored;
    rect_ = scale.Rect(stored.bounds);
    // A gradient on 256 colours or fewer dithers into bands of noise: such displays get the flat colour.
    WindowDc screen(nullptr);
    // Colour depth is bits per pixel times planes: 8 x 1 = 8 gets the flat colour.
    paletteDisplay_ = GetDeviceCaps(screen.get(), BITSPIXEL) * GetDeviceCaps(screen.get(), PLANES) <= 8;
}

void HeaderBand::ParentResized(int clientWidth) {
    if (stored_.align == Align::Top) {
        rect_.left = 0;
        rect_.right = clientWidth;
    }
}

COLORREF HeaderBand::RowColor(int row) const {
    const COLORREF top = ResolveColor(stored_.color);
    const COLORREF bottom = ResolveColor(stored_.highlightColor);
    if (paletteDisplay_ || !stored_.showGradient) {
        return bottom;
    }
    // Steps are the height minus one, so a 32-row band gives the top colour at row 0 and the
    // bottom colour at row 31.
    return BlendColor(top, bottom, row, rect_.bottom - rect_.top - 1);
}

void HeaderBand::Paint(HDC dc) const {
    for (int row = 0; row < rect_.bottom - rect_.top; ++row) {
        const RECT line{rect_.left, rect_.top + row, rect_.right, rect_.top + row + 1};
        SetBkColor(dc, RowColor(row));
        // ETO_OPAQUE with no text fills the line with the background colour.
        ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &line, nullptr, 0, nullptr);
    }
}
