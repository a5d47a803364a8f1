#pragma once
#include <windows.h>

#include "ui/handles.h"
#include "ui/layout_types.h"

// Stored settings of the close button: a flat tool button showing the close cross over its parent's picture.
struct CloseButtonSettings {
    Bounds bounds;
    Anchors anchors;
    LPCWSTR cursor = IDC_ARROW;
    int id = 0;
};

// A flat button that never takes the focus: no frame until the mouse is over it, raised while it is, sunken
// while pressed. A click (by the user, by BM_CLICK or by Click()) sends WM_COMMAND (id, BN_CLICKED) to the
// parent synchronously. Its parent must paint its own client area on WM_PRINTCLIENT: that is the background.
class CloseButton {
public:
    void Create(const CloseButtonSettings& stored, HWND parent, const LayoutScale& scale);
    // Keeps the anchored distances to the parent's edges.
    void ParentResized(int clientWidth, int clientHeight);
    // Runs the click at once, as the user's click does.
    void Click();

    HWND Handle() const { return window_; }
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    enum class Look { Flat, Raised, Sunken };
    Look CurrentLook() const;
    bool PointerInside(LPARAM lParam) const;
    void Paint(HDC dc) const;
    void SetHot(bool hot);

    CloseButtonSettings stored_;
    HWND window_ = nullptr;
    UniqueBitmap glyph_;
    int rightGap_ = 0;
    int bottomGap_ = 0;
    bool hot_ = false;
    bool held_ = false;    // left button went down on us and is still down
    bool pressed_ = false; // held with the pointer inside
};
