/*
 * Draws a close cross on a child window over its parent's picture and turns left-button input into
 * a click. Create records the gaps to the parent's right and bottom edges and builds the glyph
 * bitmap, and ParentResized keeps those gaps for anchored edges. HandleMessage keeps three flags
 * (hot, held, pressed), which CurrentLook turns into a frame; a release inside while held calls
 * Click, which sends WM_COMMAND to the parent.
 */
#include "ui/close_button.h"

#include <array>

#include "ui/window_class.h"

namespace {

constexpr int kGlyphSize = 16;

// The close cross as stored: '#' black, '.' white; white (the bottom-left pixel's colour) is transparent.
constexpr std::array<const char*, kGlyphSize> kCloseGlyph = {
    "................", "................", "................", "...##......##...",
    "...###....###...", "....###..###....", ".....######.....", "......####......",
    ".....######.....", "....###..###....", "...###....###...", "...##......##...",
    "................", "................", "................", "................",
};

// A 16-colour bitmap with the standard palette (0 black, 15 white).
UniqueBitmap MakeGlyphBitmap() {
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD palette[16];
    } info{};
    info.header.biSize = sizeof(info.header);
    info.header.biWidth = kGlyphSize;
    // Negative height makes a top-down bitmap, so kCloseGlyph[y] is memory row y with no flip.
    info.header.biHeight = -kGlyphSize;
    info.header.biPlanes = 1;
    info.header.biBitCount = 4;
    info.header.biCompression = BI_RGB;
    info.header.biClrUsed = 16;
    constexpr COLORREF kStandardPalette[16] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080,
                                               0x808000, 0xC0C0C0, 0x808080, 0x0000FF, 0x00FF00, 0x00FFFF,
                                               0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
    // COLORREF is 0x00BBGGRR and RGBQUAD is blue, green, red, reserved, so 0x000080 (red 0x80)
    // becomes RGBQUAD{0, 0, 0x80, 0}.
    for (int i = 0; i < 16; ++i) {
        info.palette[i] =
            RGBQUAD{GetBValue(kStandardPalette[i]), GetGValue(kStandardPalette[i]), GetRValue(kStandardPalette[i]), 0};
    }
    void* bits = nullptr;
    UniqueBitmap bitmap(
        CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap) {
        return bitmap;
    }
    constexpr int kStride = 8; // 16 pixels of 4 bits, rows padded to 4 bytes
    auto* pixels = static_cast<BYTE*>(bits);
    for (int y = 0; y < kGlyphSize; ++y) {
        for (int x = 0; x < kGlyphSize; ++x) {
            const BYTE index = kCloseGlyph[y][x] == '#' ? 0 : 15;
            // Even x fills the high nibble of byte x/2 and odd x the low one: pixel (3, 3) is the
            // low nibble of byte 25.
            BYTE& pair = pixels[y * kStride + x / 2];
            pair = (x % 2 == 0) ? static_cast<BYTE>((pair & 0x0F) | (index << 4))
                                : static_cast<BYTE>((pair & 0xF0) | index);
        }
    }
    GdiFlush();
    return bitmap;
}

} // namespace

void CloseButton::Create(const CloseButtonSettings& stored, HWND parent, const LayoutScale& scale) {
    stored_ = stored;
    RECT parentClient;
    GetClientRect(parent, &parentClient);
    const RECT rect = scale.Rect(stored.bounds);
    // These gaps, in scaled pixels, are what ParentResized keeps. At 96 dpi the stored button ends
    // at 573 in a 577-wide client, a gap of 4.
    rightGap_ = parentClient.right - rect.right;
    bottomGap_ = parentClient.bottom - rect.bottom;
    glyph_ = MakeGlyphBitmap();
    window_ = CreateOwnedWindow(*this, L"UpdaterCloseButton", stored.cursor,
                                {0, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, rect, parent, stored.id});
}

void CloseButton::ParentResized(int clientWidth, int clientHeight) {
    RECT rect;
    GetWindowRect(window_, &rect);
    MapWindowPoints(nullptr, GetParent(window_), reinterpret_cast<POINT*>(&rect), 2);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    // Anchored right but not left, the button keeps its width and moves: gap 4, width 23 and a
    // client width of 677 give 650 to 673.
    if (stored_.anchors.right) {
        rect.left = stored_.anchors.left ? rect.left : clientWidth - rightGap_ - width;
        rect.right = clientWidth - rightGap_;
    }
    if (stored_.anchors.bottom) {
        rect.top = stored_.anchors.top ? rect.top : clientHeight - bottomGap_ - height;
        rect.bottom = clientHeight - bottomGap_;
    }
    SetWindowPos(window_, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void CloseButton::Click() {
    // Synchronous: returns once the parent has handled the command; lParam carries this button's
    // handle.
    SendMessageW(GetParent(window_), WM_COMMAND, MAKEWPARAM(stored_.id, BN_CLICKED), reinterpret_cast<LPARAM>(window_));
}

CloseButton::Look CloseButton::CurrentLook() const {
    if (pressed_) {
        return Look::Sunken;
    }
    return hot_ || held_ ? Look::Raised : Look::Flat;
}

bool CloseButton::PointerInside(LPARAM lParam) const {
    RECT client;
    GetClientRect(window_, &client);
    // Going through short means a captured pointer left of or above the button gives negative
    // coordinates rather than large positive ones.
    const POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    return PtInRect(&client, point) != FALSE;
}

void CloseButton::SetHot(bool hot) {
    if (hot == hot_) {
        return;
    }
    hot_ = hot;
    // WM_MOUSELEAVE is asked for once per hover; the early return above keeps each mouse move from
    // asking again.
    if (hot) {
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, window_, 0};
        TrackMouseEvent(&track);
    }
    InvalidateRect(window_, nullptr, FALSE);
}

void CloseButton::Paint(HDC dc) const {
    RECT client;
    GetClientRect(window_, &client);
    // The parent's picture (the header band) shows through wherever the button draws nothing.
    POINT origin{0, 0};
    MapWindowPoints(window_, GetParent(window_), &origin, 1);
    POINT previous;
    // The parent's pixel at the button's offset lands on the button's (0, 0); the origin is
    // restored before the frame is drawn.
    OffsetWindowOrgEx(dc, origin.x, origin.y, &previous);
    SendMessageW(GetParent(window_), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    SetWindowOrgEx(dc, previous.x, previous.y, nullptr);

    const Look look = CurrentLook();
    if (look == Look::Raised) {
        DrawEdge(dc, &client, BDR_RAISEDINNER, BF_RECT);
    } else if (look == Look::Sunken) {
        DrawEdge(dc, &client, BDR_SUNKENOUTER, BF_RECT);
    }
    if (!glyph_) {
        return;
    }
    const int shift = look == Look::Sunken ? 1 : 0;
    // Centred, and one pixel right and down when sunken: a 23 x 22 client gives (3, 3), or (4, 4)
    // when pressed.
    const int x = (client.right - kGlyphSize) / 2 + shift;
    const int y = (client.bottom - kGlyphSize) / 2 + shift;
    UniqueMemoryDc glyphDc(CreateCompatibleDC(dc));
    SelectedObject glyph(glyphDc.get(), glyph_.get());
    // Row 15 of the glyph is all '.', so this is the white index as GDI reports it for this DC.
    const COLORREF transparent = GetPixel(glyphDc.get(), 0, kGlyphSize - 1);
    // gdi32's own export, which msimg32's TransparentBlt forwards to: one DLL fewer to load before the first frame.
    GdiTransparentBlt(dc, x, y, kGlyphSize, kGlyphSize, glyphDc.get(), 0, 0, kGlyphSize, kGlyphSize, transparent);
}

LRESULT CloseButton::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_MOUSEMOVE:
        SetHot(true);
        // While held, crossing the edge flips pressed: leaving lifts the button and coming back
        // sinks it again.
        if (held_ && pressed_ != PointerInside(lParam)) {
            pressed_ = !pressed_;
            InvalidateRect(window, nullptr, FALSE);
        }
        return 0;
    case WM_MOUSELEAVE:
        SetHot(false);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // Capture keeps mouse messages coming outside the button, so the release and every edge
        // crossing are seen.
        SetCapture(window);
        held_ = true;
        pressed_ = true;
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_LBUTTONUP: {
        // Taken before ReleaseCapture, because the WM_CAPTURECHANGED it sends clears held_.
        const bool clicked = held_ && PointerInside(lParam);
        ReleaseCapture(); // WM_CAPTURECHANGED resets the pressed state
        if (clicked) {
            Click();
        }
        return 0;
    }
    case WM_CAPTURECHANGED:
        held_ = false;
        pressed_ = false;
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    case BM_CLICK:
        Click();
        return 0;
    case WM_ERASEBKGND:
        // Nonzero reports the background as erased; the buffered paint covers every pixel, so
        // erasing would only flicker.
        return 1;
    case WM_PAINT: {
        PaintWindowBuffered(window, [this](HDC dc, const RECT&) { Paint(dc); });
        return 0;
    }
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}
