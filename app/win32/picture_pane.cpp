/*
 * A child window showing a 24-bit picture. setPicture copies the bitmap into padded DIB rows and
 * invalidates the pane; WM_PAINT and WM_PRINTCLIENT both call paint, which copies the rows
 * unscaled at the top-left corner and fills the rest with the button face. The window reaches its
 * TImage through the pointer stored at WM_NCCREATE.
 */
#include "app/win32/picture_pane.h"

#include <cstring>

#include "app/win32/window_class.h"
#include "platform/failure.h"

namespace vimbrel {

namespace {

constexpr const char* kPaneClass = "VimbrelPicturePane";

// No class background: the pane paints all of itself.
void registerPaneClass(WNDPROC proc) { registerWindowClass(kPaneClass, proc, nullptr, nullptr, "picture pane"); }

// The part of the pane's client area right of and below the picture.
void fillUncovered(HDC dc, const RECT& client, int width, int height) {
    const HBRUSH face = ::GetSysColorBrush(COLOR_BTNFACE);
    const RECT right{width, 0, client.right, client.bottom};
    // The right strip takes the full height, while the strip below reaches only up to the
    // picture's width, clamped to the client width, so the two never overlap: a 300x200 client
    // with a 100x50 picture gives right 100..300 by 0..200 and below 0..100 by 50..200.
    const RECT below{0, height, width < client.right ? width : client.right, client.bottom};
    // A strip is empty when the picture reaches or passes that edge, and then it is skipped.
    if (right.left < right.right) ::FillRect(dc, &right, face);
    if (below.top < below.bottom && below.left < below.right) ::FillRect(dc, &below, face);
}

}  // namespace

// Three bytes per pixel, rounded up to a multiple of four: width 5 gives 15, rounded to 16.
int dibStride(int width) { return (width * 3 + 3) & ~3; }

void copyDibRows(const Bitmap24& bitmap, std::vector<std::uint8_t>& rows) {
    const auto stride = static_cast<std::size_t>(dibStride(bitmap.width()));
    rows.resize(stride * static_cast<std::size_t>(bitmap.height()));
    // Each source row of bitmap.stride() bytes goes to its own slot of dibStride bytes, at the
    // same index, so the top row stays first.
    for (int y = 0; y < bitmap.height(); ++y)
        std::memcpy(rows.data() + stride * static_cast<std::size_t>(y), bitmap.row(y), bitmap.stride());
}

TImage::TImage(HWND parent, int id, int x, int y, int width, int height) {
    registerPaneClass(&TImage::windowProc);
    hwnd_ = ::CreateWindowExA(0, kPaneClass, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, x, y, width, height, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleA(nullptr), this);
    if (!hwnd_) throw Failure("CreateWindowEx failed (picture pane)");
}

TImage::~TImage() {
    // As in the main window, the stored pointer is cleared before destruction so that windowProc
    // stops calling into this object.
    if (::IsWindow(hwnd_)) {
        ::SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
        ::DestroyWindow(hwnd_);
    }
}

void TImage::setPicture(const Bitmap24& bitmap) {
    copyDibRows(bitmap, rows_);
    width_ = bitmap.width();
    height_ = bitmap.height();
    ::InvalidateRect(hwnd_, nullptr, FALSE);
}

void TImage::paint(HDC dc) const {
    RECT client;
    ::GetClientRect(hwnd_, &client);
    // With no picture the whole client area gets the background.
    if (width_ == 0 || height_ == 0) {
        fillUncovered(dc, client, 0, 0);
        return;
    }
    // The picture has no transparency: only what it leaves uncovered needs the
    // background, so a paint is one copy.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width_;
    // A negative height marks the rows as top-down, so row 0 of rows_ is drawn at the top.
    info.bmiHeader.biHeight = -height_;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    ::SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(width_), static_cast<DWORD>(height_), 0, 0, 0,
                        static_cast<UINT>(height_), rows_.data(), &info, DIB_RGB_COLORS);
    fillUncovered(dc, client, width_, height_);
}

LRESULT CALLBACK TImage::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages that come before WM_NCCREATE find no pointer and get the default handling.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* pane = reinterpret_cast<TImage*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (pane) {
        switch (message) {
            // Reporting the erase as done without drawing avoids a flicker, since the paint fills
            // every pixel anyway.
            case WM_ERASEBKGND: return 1;  // the paint covers every pixel
            case WM_PAINT: {
                PAINTSTRUCT ps;
                const HDC dc = ::BeginPaint(hwnd, &ps);
                pane->paint(dc);
                ::EndPaint(hwnd, &ps);
                return 0;
            }
            // WM_PRINTCLIENT draws into the context it is given, with no BeginPaint.
            case WM_PRINTCLIENT: pane->paint(reinterpret_cast<HDC>(wParam)); return 0;
            default: break;
        }
    }
    return ::DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace vimbrel
