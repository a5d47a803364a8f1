/*
 * Keeps its own copy of one icon and draws it at its rectangle's top-left corner, at the icon's
 * natural size.
 */
#include "ui/icon_image.h"

void IconImage::Create(const ImageSettings& stored, const LayoutScale& scale) {
    rect_ = scale.Rect(stored.bounds);
}

void IconImage::SetIcon(HICON icon) {
    icon_.reset(icon != nullptr ? CopyIcon(icon) : nullptr);
}

void IconImage::Paint(HDC dc) const {
    if (icon_) {
        DrawIconEx(dc, rect_.left, rect_.top, icon_.get(), 0, 0, 0, nullptr, DI_NORMAL);
    }
}
