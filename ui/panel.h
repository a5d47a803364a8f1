#pragma once
#include <windows.h>

#include "ui/handles.h"
#include "ui/layout_types.h"

// Stored settings of a panel: a lowered one-pixel bevel or none, and its colour (the parent's when
// `parentColor`).
struct PanelSettings {
    Bounds bounds;
    bool loweredBevel = false;
    bool parentColor = false;
    COLORREF color = SystemColor(COLOR_BTNFACE);
};

// A container window. Notifications of its children (WM_NOTIFY, WM_COMMAND) go on to its own parent, so the
// window that owns the panel handles them as if the children were its own.
class Panel {
public:
    void Create(const PanelSettings& stored, HWND parent, COLORREF parentColor, const LayoutScale& scale);

    HWND Handle() const { return window_; }
    // The area inside the bevel, which a child aligned to fill the panel takes.
    RECT InnerRect() const;
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    void Paint(HDC dc) const;

    PanelSettings stored_;
    COLORREF color_ = 0;
    int bevelWidth_ = 0;
    HWND window_ = nullptr;
};
