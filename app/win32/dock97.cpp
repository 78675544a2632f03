/*
 * Builds the top dock from the platform's rebar control and the toolbars that sit in its bands. A
 * TToolbar97 is a plain child window created on the dock and filled by place() with controls at
 * fixed positions; addRow then gives it a band of its own. The toolbar's window procedure passes
 * its controls' commands, notifications and cursor queries up to the top-level window, so their
 * handlers live there. rowOf reads the bands' rectangles back to tell which row a toolbar is in
 * after the user has dragged bands about.
 */
#include "app/win32/dock97.h"

#include <commctrl.h>

#include "app/win32/window_class.h"
#include "platform/failure.h"

namespace vimbrel {

namespace {

constexpr const char* kToolbarClass = "VimbrelToolbar97";

void registerToolbarClass(WNDPROC proc) {
    // The button-face brush is passed as the system colour index plus one, the form a class
    // background takes; a child window needs no icon.
    registerWindowClass(kToolbarClass, proc, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1), nullptr, "toolbar");
}

}  // namespace

TToolbar97::TToolbar97(HWND dock, const char* name, int width, int height) : width_(width), height_(height) {
    registerToolbarClass(&TToolbar97::windowProc);
    // Control parent: Tab goes on into its controls.
    hwnd_ = ::CreateWindowExA(WS_EX_CONTROLPARENT, kToolbarClass, name, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0,
                              0, width, height, dock, nullptr, ::GetModuleHandleA(nullptr), nullptr);
    // A failed creation throws, so a constructed toolbar always has a window.
    if (!hwnd_) throw Failure("CreateWindowEx failed (toolbar)");
}

TToolbar97::~TToolbar97() {
    // The window may already be gone, for instance destroyed as a child of its dock, so it is
    // destroyed only if it still exists.
    if (::IsWindow(hwnd_)) ::DestroyWindow(hwnd_);
}

HWND TToolbar97::place(const char* windowClass, const char* text, DWORD style, DWORD exStyle, int id, int x, int y,
                       int w, int h) {
    // The control id travels in the menu-handle argument, as child windows take it; WS_CHILD and
    // WS_VISIBLE are always added to the caller's style.
    const HWND control = ::CreateWindowExA(exStyle, windowClass, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h,
                                           hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                           ::GetModuleHandleA(nullptr), nullptr);
    if (!control) throw Failure("CreateWindowEx failed (control)");
    return control;
}

LRESULT CALLBACK TToolbar97::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        // The window's handlers answer for the controls wherever they sit.
        case WM_COMMAND:
        case WM_NOTIFY:
            // Sent on to the root window so that its reply comes back to the control that sent it;
            // the toolbar handles none of these itself.
            return ::SendMessageA(::GetAncestor(hwnd, GA_ROOT), message, wParam, lParam);
        case WM_SETCURSOR:
            // The busy cursor is the window's to say, over its controls too.
            if (::SendMessageA(::GetAncestor(hwnd, GA_ROOT), message, wParam, lParam)) return TRUE;
            break;
        default: break;
    }
    return ::DefWindowProcA(hwnd, message, wParam, lParam);
}

TDock97::TDock97(HWND parent, int id, int x, int y, int width, int height) {
    // Sized by the window, not by its rows: the panes below keep their places.
    hwnd_ = ::CreateWindowExA(WS_EX_CONTROLPARENT, REBARCLASSNAMEA, nullptr,
                              WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | RBS_VARHEIGHT |
                                  RBS_BANDBORDERS | CCS_NODIVIDER | CCS_NORESIZE | CCS_NOPARENTALIGN,
                              x, y, width, height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                              ::GetModuleHandleA(nullptr), nullptr);
    if (!hwnd_) throw Failure("CreateWindowEx failed (dock)");
    // An empty bar info: the bands use no image list.
    REBARINFO info{};
    info.cbSize = sizeof info;
    ::SendMessageA(hwnd_, RB_SETBARINFO, 0, reinterpret_cast<LPARAM>(&info));
    ::SetWindowSubclass(hwnd_, &TDock97::dockProc, 0, 0);
}

// Below its rows too, the dock shows the window's background: the rebar
// itself leaves that part unpainted.
LRESULT CALLBACK TDock97::dockProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    // The fill runs before the rebar's own handling, which then draws its bands over it.
    if (message == WM_ERASEBKGND) {
        RECT client;
        ::GetClientRect(hwnd, &client);
        ::FillRect(reinterpret_cast<HDC>(wParam), &client, ::GetSysColorBrush(COLOR_BTNFACE));
    }
    return ::DefSubclassProc(hwnd, message, wParam, lParam);
}

void TDock97::addRow(const TToolbar97& toolbar) {
    REBARBANDINFOA band{};
    band.cbSize = sizeof band;
    band.fMask = RBBIM_STYLE | RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_SIZE | RBBIM_LPARAM;
    // RBBS_BREAK starts the band on a new row, and the gripper shows even when the band is alone;
    // the minimum child size equals the toolbar's own, so a band is never squeezed below it.
    band.fStyle = RBBS_GRIPPERALWAYS | RBBS_BREAK;
    band.hwndChild = toolbar.handle();
    band.cxMinChild = static_cast<UINT>(toolbar.width());
    band.cyMinChild = static_cast<UINT>(toolbar.height());
    band.cx = static_cast<UINT>(toolbar.width());
    // The toolbar's handle is also kept as the band's own data; rowOf matches on hwndChild
    // instead.
    band.lParam = reinterpret_cast<LPARAM>(toolbar.handle());
    ::SendMessageA(hwnd_, RB_INSERTBANDA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&band));
}

int TDock97::rowOf(const TToolbar97& toolbar) const {
    const auto count = static_cast<int>(::SendMessageA(hwnd_, RB_GETBANDCOUNT, 0, 0));
    int row = -1;
    int rowTop = -1;
    // Rows are counted by walking the bands in index order and moving to the next row whenever a
    // band's top differs from the previous one's: band tops 0, 0, 26 give rows 0, 0, 1.
    for (int i = 0; i < count; ++i) {
        RECT r;
        ::SendMessageA(hwnd_, RB_GETRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
        if (r.top != rowTop) {
            ++row;
            rowTop = r.top;
        }
        REBARBANDINFOA band{};
        band.cbSize = sizeof band;
        band.fMask = RBBIM_CHILD;
        ::SendMessageA(hwnd_, RB_GETBANDINFOA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&band));
        if (band.hwndChild == toolbar.handle()) return row;
    }
    // No band holds the toolbar, and an empty dock also ends here.
    return -1;
}

}  // namespace vimbrel
