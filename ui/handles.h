#pragma once
#include <windows.h>

#include <utility>

#include "update/os/handles_win.h"

// The window and GDI owners, on the engine's one owning template (update/os/handles_win.h).
struct GdiObjectCloser {
    void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
struct IconCloser {
    void operator()(HICON icon) const { DestroyIcon(icon); }
};
struct WindowCloser {
    void operator()(HWND window) const { DestroyWindow(window); }
};
struct MemoryDcCloser {
    void operator()(HDC dc) const { DeleteDC(dc); }
};

using UniqueFont = UniqueHandle<HFONT, GdiObjectCloser>;
using UniqueBrush = UniqueHandle<HBRUSH, GdiObjectCloser>;
using UniqueBitmap = UniqueHandle<HBITMAP, GdiObjectCloser>;
using UniqueRegion = UniqueHandle<HRGN, GdiObjectCloser>;
using UniqueIcon = UniqueHandle<HICON, IconCloser>;
using UniqueWindow = UniqueHandle<HWND, WindowCloser>;
using UniqueMemoryDc = UniqueHandle<HDC, MemoryDcCloser>;

// A device context of a window (or of the screen for nullptr), released at scope end.
class WindowDc {
public:
    explicit WindowDc(HWND window) : window_(window), dc_(GetDC(window)) {}
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    ~WindowDc() {
        if (dc_ != nullptr) {
            ReleaseDC(window_, dc_);
        }
    }
    HDC get() const { return dc_; }

private:
    HWND window_;
    HDC dc_;
};

// Keeps an object selected into a device context for the scope, then puts the previous one back.
class SelectedObject {
public:
    SelectedObject(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;
    ~SelectedObject() { SelectObject(dc_, previous_); }

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// An off-screen copy of a rectangle of `target`: draw into dc(), then present() copies it to the target.
class BufferedPaint {
public:
    BufferedPaint(HDC target, const RECT& area)
        : target_(target), area_(area), memory_(CreateCompatibleDC(target)),
          bitmap_(CreateCompatibleBitmap(target, area.right - area.left, area.bottom - area.top)),
          selected_(memory_.get(), bitmap_.get()) {
        SetWindowOrgEx(memory_.get(), area.left, area.top, nullptr);
    }
    HDC dc() const { return memory_.get(); }
    void present() const {
        BitBlt(target_, area_.left, area_.top, area_.right - area_.left, area_.bottom - area_.top, memory_.get(),
               area_.left, area_.top, SRCCOPY);
    }

private:
    HDC target_;
    RECT area_;
    UniqueMemoryDc memory_;
    UniqueBitmap bitmap_;
    SelectedObject selected_;
};

// An off-screen bitmap reused by every paint of one window and made again only when the size changes: under Wine,
// making and freeing a bitmap and its DC costs more than drawing a small control into it.
class ReusedPaintBuffer {
public:
    ReusedPaintBuffer() = default;
    ReusedPaintBuffer(const ReusedPaintBuffer&) = delete;
    ReusedPaintBuffer& operator=(const ReusedPaintBuffer&) = delete;
    ~ReusedPaintBuffer() { Free(); }

    // Draws `area` of `target` through the bitmap: `paint(dc)` draws into it, in a fresh DC state, with the
    // area's own coordinates; then the area goes to `target` in one piece.
    template <class Paint> void Draw(HDC target, const RECT& area, Paint&& paint) {
        const int width = area.right - area.left;
        const int height = area.bottom - area.top;
        if (width != width_ || height != height_ || original_ == nullptr) {
            Make(target, width, height);
            if (original_ == nullptr) {
                return;
            }
        }
        HDC memory = memory_.get();
        const int saved = SaveDC(memory);
        SetWindowOrgEx(memory, area.left, area.top, nullptr);
        paint(memory);
        RestoreDC(memory, saved);
        BitBlt(target, area.left, area.top, width, height, memory, 0, 0, SRCCOPY);
    }

private:
    void Make(HDC target, int width, int height) {
        Free();
        memory_.reset(CreateCompatibleDC(target));
        bitmap_.reset(CreateCompatibleBitmap(target, width, height));
        if (memory_ && bitmap_) {
            original_ = SelectObject(memory_.get(), bitmap_.get());
            width_ = width;
            height_ = height;
        }
    }
    void Free() {
        if (original_ != nullptr) {
            SelectObject(memory_.get(), original_);
            original_ = nullptr;
        }
        bitmap_.reset();
        memory_.reset();
        width_ = height_ = 0;
    }

    UniqueMemoryDc memory_;
    UniqueBitmap bitmap_;
    HGDIOBJ original_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

// Answers WM_PAINT for `window` through an off-screen bitmap of its client area, so nothing flickers:
// `paint(dc)` draws into the bitmap, which then goes to the screen in one piece.
template <class Paint> void PaintWindowBuffered(HWND window, Paint&& paint) {
    PAINTSTRUCT paintStruct;
    HDC dc = BeginPaint(window, &paintStruct);
    RECT client;
    GetClientRect(window, &client);
    if (client.right > client.left && client.bottom > client.top) {
        BufferedPaint buffer(dc, client);
        paint(buffer.dc(), client);
        buffer.present();
    }
    EndPaint(window, &paintStruct);
}
