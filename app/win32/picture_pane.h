#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "platform/bitmap.h"

namespace vimbrel {

// A picture pane: a child window that draws its own copy of a picture unscaled
// from the top-left corner; a larger picture is cut off, the rest of the pane
// shows the window's background (the button face). Empty until given a picture.
class TImage {
public:
    TImage(HWND parent, int id, int x, int y, int width, int height);
    ~TImage();
    TImage(const TImage&) = delete;
    TImage& operator=(const TImage&) = delete;

    HWND handle() const { return hwnd_; }
    void setPicture(const Bitmap24& bitmap);  // copies, then repaints
    int pictureWidth() const { return width_; }
    int pictureHeight() const { return height_; }

    // The pane's face into `dc` (WM_PAINT and WM_PRINTCLIENT).
    void paint(HDC dc) const;

private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    HWND hwnd_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> rows_;  // top-down device-independent rows, each padded to 4 bytes
};

// Bitmap24's packed rows as a DIB's: each row padded to a multiple of 4 bytes,
// into `rows`, whose storage is kept when it is large enough.
void copyDibRows(const Bitmap24& bitmap, std::vector<std::uint8_t>& rows);
int dibStride(int width);

}  // namespace vimbrel
