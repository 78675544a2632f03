#pragma once

#include <windows.h>

namespace vimbrel {

// A toolbar: a child window holding controls at fixed places, which it hands
// its controls' notifications on from to the top-level window. It lives in one
// band of a TDock97.
class TToolbar97 {
public:
    TToolbar97(HWND dock, const char* name, int width, int height);
    ~TToolbar97();
    TToolbar97(const TToolbar97&) = delete;
    TToolbar97& operator=(const TToolbar97&) = delete;

    HWND handle() const { return hwnd_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // A control of `windowClass` on the toolbar at x, y (relative to it), w x h.
    HWND place(const char* windowClass, const char* text, DWORD style, DWORD exStyle, int id, int x, int y, int w,
               int h);

private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    HWND hwnd_ = nullptr;
    int width_;
    int height_;
};

// The dock along the top of the window: the platform's rebar, one band per
// toolbar, each band movable to another place or row by its gripper.
class TDock97 {
public:
    TDock97(HWND parent, int id, int x, int y, int width, int height);
    TDock97(const TDock97&) = delete;
    TDock97& operator=(const TDock97&) = delete;

    HWND handle() const { return hwnd_; }
    void addRow(const TToolbar97& toolbar);  // a band for it, in a new row below the others
    // The row the toolbar's band is in (0 the top one), -1 when it has none.
    int rowOf(const TToolbar97& toolbar) const;

private:
    static LRESULT CALLBACK dockProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR);

    HWND hwnd_ = nullptr;
};

}  // namespace vimbrel
