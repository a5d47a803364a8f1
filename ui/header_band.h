#pragma once
#include <windows.h>

#include "ui/layout_types.h"

// Stored settings of a header band: a vertical gradient, `color` in the top pixel row, `highlightColor` in the
// bottom one; flat `highlightColor` on a palette display or without `showGradient`.
struct HeaderBandSettings {
    Bounds bounds;
    Align align = Align::None;
    COLORREF color = kWhite;
    COLORREF highlightColor = kWhite;
    bool showGradient = true;
    LPCWSTR cursor = IDC_ARROW;
};

// A header band painted by its parent window (it has no window of its own).
class HeaderBand {
public:
    void Create(const HeaderBandSettings& stored, const LayoutScale& scale);
    // Follows the parent's new client width when aligned to the top.
    void ParentResized(int clientWidth);

    const RECT& BoundsRect() const { return rect_; }
    LPCWSTR Cursor() const { return stored_.cursor; }
    void Paint(HDC dc) const;
    // Colour of pixel row `row` (0 at the top) as painted.
    COLORREF RowColor(int row) const;

private:
    HeaderBandSettings stored_;
    RECT rect_{};
    bool paletteDisplay_ = false;
};
