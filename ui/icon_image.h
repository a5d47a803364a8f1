#pragma once
#include <windows.h>

#include "ui/handles.h"
#include "ui/layout_types.h"

struct ImageSettings {
    Bounds bounds;
};

// A picture of one icon at its natural size, painted by its parent window over what lies beneath.
class IconImage {
public:
    void Create(const ImageSettings& stored, const LayoutScale& scale);
    // Shows a copy of `icon` (the caller keeps its own); null shows nothing.
    void SetIcon(HICON icon);

    const RECT& BoundsRect() const { return rect_; }
    HICON Icon() const { return icon_.get(); }
    void Paint(HDC dc) const;

private:
    UniqueIcon icon_;
    RECT rect_{};
};
