/*
 * Keeps a label that has no window and is painted by its parent. Create picks the font and colour,
 * SetCaption resizes the label to its text, and Paint draws it into the parent's DC at its
 * rectangle.
 */
#include "ui/static_label.h"

void StaticLabel::Create(const LabelSettings& stored, HWND parent, HFONT parentFont, COLORREF parentColor,
                         const LayoutScale& scale) {
    parent_ = parent;
    // An own font is held by ownFont_; otherwise font_ only refers to the parent's.
    if (stored.font) {
        ownFont_ = CreateLayoutFont(*stored.font, scale);
        font_ = ownFont_.get();
        color_ = stored.font->color;
    } else {
        font_ = parentFont;
        color_ = parentColor;
    }
    enabled_ = stored.enabled;
    rect_ = scale.Rect(stored.bounds);
    SetCaption(stored.caption);
}

void StaticLabel::SetCaption(std::wstring caption) {
    // The old area is invalidated before the resize and the new one after, so a shorter caption
    // leaves no trace.
    InvalidateRect(parent_, &rect_, FALSE);
    caption_ = std::move(caption);
    FitToText();
    InvalidateRect(parent_, &rect_, FALSE);
}

void StaticLabel::FitToText() {
    // Measured on a screen DC, because the label has no window of its own.
    WindowDc screen(nullptr);
    SelectedObject font(screen.get(), font_);
    SIZE size{};
    GetTextExtentPoint32W(screen.get(), caption_.c_str(), static_cast<int>(caption_.size()), &size);
    rect_.right = rect_.left + size.cx;
    rect_.bottom = rect_.top + size.cy;
}

void StaticLabel::Paint(HDC dc) const {
    SelectedObject font(dc, font_);
    // Transparent, so the parent's background shows around the glyphs.
    SetBkMode(dc, TRANSPARENT);
    const int length = static_cast<int>(caption_.size());
    if (enabled_) {
        SetTextColor(dc, ResolveColor(color_));
        TextOutW(dc, rect_.left, rect_.top, caption_.c_str(), length);
        return;
    }
    // The platform's disabled look: an embossed highlight one pixel down and right, the shadow in place.
    SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
    TextOutW(dc, rect_.left + 1, rect_.top + 1, caption_.c_str(), length);
    SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
    TextOutW(dc, rect_.left, rect_.top, caption_.c_str(), length);
}
