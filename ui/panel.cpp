/*
 * A child window that fills itself with one colour, with an optional sunken one-pixel edge, and
 * sends its children's WM_NOTIFY and WM_COMMAND up to its parent.
 */
#include "ui/panel.h"

#include "ui/window_class.h"

void Panel::Create(const PanelSettings& stored, HWND parent, COLORREF parentColor, const LayoutScale& scale) {
    stored_ = stored;
    // With parentColor set, the caller's colour is used and stored.color is ignored.
    color_ = stored.parentColor ? parentColor : stored.color;
    bevelWidth_ = stored.loweredBevel ? 1 : 0;
    window_ = CreateOwnedWindow(
        *this, L"UpdaterPanel", IDC_ARROW,
        {0, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, scale.Rect(stored.bounds), parent, 0});
}

RECT Panel::InnerRect() const {
    RECT inner;
    GetClientRect(window_, &inner);
    // The rectangle shrinks by the bevel on each side. A lowered 200 x 50 panel gives 1,1 to
    // 199,49.
    InflateRect(&inner, -bevelWidth_, -bevelWidth_);
    return inner;
}

void Panel::Paint(HDC dc) const {
    RECT client;
    GetClientRect(window_, &client);
    SetBkColor(dc, ResolveColor(color_));
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &client, nullptr, 0, nullptr);
    if (stored_.loweredBevel) {
        DrawEdge(dc, &client, BDR_SUNKENOUTER, BF_RECT);
    }
}

LRESULT Panel::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NOTIFY:
    case WM_COMMAND:
        // The parent's answer is returned as the child's, which custom draw's return codes rely
        // on.
        return SendMessageW(GetParent(window), message, wParam, lParam);
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        Paint(BeginPaint(window, &paint));
        EndPaint(window, &paint);
        return 0;
    }
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}
