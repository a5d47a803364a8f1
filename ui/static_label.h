#pragma once
#include <windows.h>

#include <optional>
#include <string>

#include "ui/layout_types.h"

// Stored settings of a label: its top-left corner (it is sized to its text), its caption and its own font, or
// none to take the parent's. A disabled label is drawn greyed and lets presses through to its parent.
struct LabelSettings {
    Bounds bounds;
    const wchar_t* caption = L"";
    std::optional<FontSettings> font;
    bool enabled = true;
};

// A label painted transparently by its parent window (it has no window of its own).
class StaticLabel {
public:
    // `parentFont` is used when the stored gives no font; it must outlive the label.
    void Create(const LabelSettings& stored, HWND parent, HFONT parentFont, COLORREF parentColor,
                const LayoutScale& scale);
    // Sets the text, resizes the label to it and has the parent repaint both areas.
    void SetCaption(std::wstring caption);

    const std::wstring& Caption() const { return caption_; }
    const RECT& BoundsRect() const { return rect_; }
    bool Enabled() const { return enabled_; }
    void Paint(HDC dc) const;

private:
    void FitToText();

    HWND parent_ = nullptr;
    std::wstring caption_;
    UniqueFont ownFont_;
    HFONT font_ = nullptr;
    COLORREF color_ = kWindowTextColor;
    bool enabled_ = true;
    RECT rect_{};
};
