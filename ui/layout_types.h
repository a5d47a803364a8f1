#pragma once
#include <windows.h>

#include "ui/handles.h"

// Vocabulary of the stored window layout: positions and sizes in pixels of a 96-dpi layout, colours as
// 0x00BBGGRR numbers or, with the top bit set, a system colour index (as GetSysColor takes it).

constexpr int kDesignDpi = 96;

constexpr COLORREF SystemColor(int index) {
    return 0x80000000u | static_cast<COLORREF>(index);
}
constexpr COLORREF kWindowTextColor = SystemColor(COLOR_WINDOWTEXT);
constexpr COLORREF kHighlightColor = SystemColor(COLOR_HIGHLIGHT);
constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kBlack = 0x000000;
constexpr COLORREF kBlue = 0xFF0000;

// The colour to paint with: a stored colour as it is, a system colour looked up now.
COLORREF ResolveColor(COLORREF stored);
// Linear blend of two colours at step `step` of `steps` (0 gives `from`, `steps` gives `to`), each channel
// rounded to the nearest value; `from` when steps is 0.
COLORREF BlendColor(COLORREF from, COLORREF to, int step, int steps);

struct Bounds {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// How a control follows its parent's size: Top spans the width at the top, Client fills the parent.
enum class Align { None, Top, Client };

// Edges whose distance to the parent's matching edge stays fixed when the parent is resized.
struct Anchors {
    bool left = true;
    bool top = true;
    bool right = false;
    bool bottom = false;
};

struct FontSettings {
    const wchar_t* face = L"";
    int height = 0; // negative: character height in pixels, as LOGFONT takes it
    BYTE charset = DEFAULT_CHARSET;
    bool bold = false;
    COLORREF color = kWindowTextColor;
};

// Converts 96-dpi layout pixels to the pixels of the running system, in proportion to its text size.
struct LayoutScale {
    int dpi = kDesignDpi;

    static LayoutScale OfScreen();
    int operator()(int pixels) const { return MulDiv(pixels, dpi, kDesignDpi); }
    RECT Rect(const Bounds& bounds) const;
};

// Returns a new font made from `stored` at the scale's size; null when the system refuses it.
UniqueFont CreateLayoutFont(const FontSettings& stored, const LayoutScale& scale);
