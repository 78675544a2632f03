/*
 * Builds and runs the main window from the platform's own controls. The constructor creates the
 * top-level window, then in order the dock with its two toolbars of fields and buttons, the two
 * picture panes, the font on every child and the centred position; a failure after the window
 * exists destroys it and rethrows. windowProc finds the MainFormWindow through the pointer stored
 * at WM_NCCREATE and hands messages to handle(), which turns clicks and Enter into the virtual
 * commands, keeps the busy cursor and the focus, stretches the dock on resize and ends the message
 * loop on destroy when asked.
 */
#include "app/win32/form_window.h"

#include <commctrl.h>

#include "app/form_logic.h"
#include "app/win32/resource_ids.h"
#include "app/win32/window_class.h"
#include "platform/failure.h"

namespace vimbrel {

namespace {

constexpr const char* kFormClass = "TMainForm";
constexpr const FormLayout& kLayout = kFormLayout;
constexpr int kOuterWidth = kLayout.outer.width;
constexpr int kOuterHeight = kLayout.outer.height;

// The ids run one after another from the dock's 100; WM_COMMAND tells Search and Save apart by
// them, so they must stay apart from IDOK.
enum ControlId : int {
    kIdDock = 100,
    kIdServerAdress,
    kIdSearch,
    kIdSave,
    kIdProxyUse,
    kIdLabel2,
    kIdProxyAdress,
    kIdLabel1,
    kIdProxyPort,
    kIdImage1,
    kIdImage2,
};

constexpr DWORD kEditStyle = WS_TABSTOP | ES_AUTOHSCROLL;

// The program's own icon (vimbrel.rc); a program without it, a test, gets the system's.
HICON formIcon() {
    // Null when the executable carries no such icon resource, and then the system icon is used.
    if (const HICON own = ::LoadIconA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(VIMBREL_ICON))) return own;
    return ::LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
}

void registerFormClass(WNDPROC proc) {
    registerWindowClass(kFormClass, proc, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1), formIcon(), "main window");
}

// The toolbar buttons take the keyboard by Tab only: a click leaves it where
// it was (in the host field, say), as a toolbar's buttons do. The button has
// it while pressed (it ends the press when it loses it), and hands it back
// once the click has run.
constexpr const char* kFocusBeforeClick = "VimbrelFocusBeforeClick";

// On a press the control that had the focus is stored as a property on the button. On release the
// default handling runs first, so BN_CLICKED and its command run while the button still holds the
// focus; then the focus goes back to the stored control, if it still exists and the button still
// has it. A double click counts as a press, and WM_NCDESTROY drops a property whose release never
// came.
LRESULT CALLBACK keepFocusOnClick(HWND button, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                  DWORD_PTR) {
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK) {
        const HWND had = ::GetFocus();
        // Nothing is stored when the button already had the focus, as after Tab, so the release
        // leaves it there.
        if (had != button) ::SetPropA(button, kFocusBeforeClick, had);
    } else if (message == WM_LBUTTONUP) {
        const auto had = static_cast<HWND>(::RemovePropA(button, kFocusBeforeClick));
        const LRESULT result = ::DefSubclassProc(button, message, wParam, lParam);
        if (had && ::IsWindow(had) && ::GetFocus() == button) ::SetFocus(had);
        return result;
    } else if (message == WM_NCDESTROY) {
        ::RemovePropA(button, kFocusBeforeClick);
    }
    return ::DefSubclassProc(button, message, wParam, lParam);
}

// One control of the layout on `toolbar`.
HWND placeOn(TToolbar97& toolbar, const ControlPlace& place, const char* windowClass, DWORD style, DWORD exStyle,
             int id) {
    // Passes the layout's caption and rectangle through to the toolbar unchanged.
    return toolbar.place(windowClass, place.caption, style, exStyle, id, place.left, place.top, place.width,
                         place.height);
}

std::unique_ptr<TImage> paneAt(HWND parent, int id, const ControlPlace& place) {
    return std::make_unique<TImage>(parent, id, place.left, place.top, place.width, place.height);
}

BOOL CALLBACK setFontOn(HWND control, LPARAM font) {
    ::SendMessageA(control, WM_SETFONT, static_cast<WPARAM>(font), FALSE);
    // TRUE keeps the enumeration going over every descendant; the redraw flag is FALSE, since the
    // window is not yet shown.
    return TRUE;
}

}  // namespace

MainFormWindow::MainFormWindow() {
    registerFormClass(&MainFormWindow::windowProc);
    // this is passed as the creation parameter so that windowProc can store it at WM_NCCREATE,
    // before the other creation messages arrive.
    hwnd_ = ::CreateWindowExA(WS_EX_CONTROLPARENT, kFormClass, kLayout.caption, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                              CW_USEDEFAULT, CW_USEDEFAULT, kOuterWidth, kOuterHeight, nullptr, nullptr,
                              ::GetModuleHandleA(nullptr), this);
    if (!hwnd_) throw Failure("CreateWindowEx failed (main window)");
    try {
        // A negative height asks for a character height in pixels rather than a cell height; the
        // face name comes from formFontFace(), with the Shift-JIS character set.
        font_.reset(::CreateFontA(-kLayout.fontPixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET,
                                  OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                  VARIABLE_PITCH | FF_SWISS, formFontFace().c_str()));
        createControls();
        setFontOnControls();
        centreOnScreen();
    } catch (...) {
        ::DestroyWindow(hwnd_);
        // The half-built window is destroyed before the exception leaves, since no destructor runs
        // for an object whose constructor did not finish.
        throw;
    }
}

MainFormWindow::~MainFormWindow() {
    // The stored pointer is cleared first, so the messages sent during destruction get the default
    // handling: handle() is not called on an object being destroyed, and no quit is posted from
    // here.
    if (::IsWindow(hwnd_)) {
        ::SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
        ::DestroyWindow(hwnd_);
    }
}

void MainFormWindow::createControls() {
    // Created in the order Tab takes: the dock's toolbars, then the panes. The
    // dock comes first, on top: its lower edge lies over the upper pane.
    const ControlPlace& dock = kLayout.UpDock;
    // UpDock must exist before the toolbars, which are its children; windowProc also passes
    // messages on to handle() only once UpDock is set.
    UpDock = std::make_unique<TDock97>(hwnd_, kIdDock, dock.left, dock.top, dock.width, dock.height);
    createFirstToolbar();
    createSecondToolbar();
    // The bands are added only after both toolbars are filled, the first one first, so it takes
    // the top row.
    UpDock->addRow(*Toolbar971);
    UpDock->addRow(*Toolbar972);
    Image1 = paneAt(hwnd_, kIdImage1, kLayout.Image1);
    Image2 = paneAt(hwnd_, kIdImage2, kLayout.Image2);
}

void MainFormWindow::createFirstToolbar() {
    const ControlSize size = kLayout.toolbar971();
    Toolbar971 = std::make_unique<TToolbar97>(UpDock->handle(), kToolbar971, size.width, size.height);
    EditServerAdress = placeOn(*Toolbar971, kLayout.EditServerAdress, WC_EDITA, kEditStyle, WS_EX_CLIENTEDGE,
                               kIdServerAdress);
    ToolbarButtonSearch =
        placeOn(*Toolbar971, kLayout.ToolbarButtonSearch, WC_BUTTONA, WS_TABSTOP | BS_PUSHBUTTON, 0, kIdSearch);
    ToolbarButtonSave =
        placeOn(*Toolbar971, kLayout.ToolbarButtonSave, WC_BUTTONA, WS_TABSTOP | BS_PUSHBUTTON, 0, kIdSave);
    // Only the two push buttons keep the focus where it was; the edit field takes it on a click as
    // usual.
    for (HWND button : {ToolbarButtonSearch, ToolbarButtonSave}) ::SetWindowSubclass(button, &keepFocusOnClick, 0, 0);
}

void MainFormWindow::createSecondToolbar() {
    const ControlSize size = kLayout.toolbar972();
    Toolbar972 = std::make_unique<TToolbar97>(UpDock->handle(), kToolbar972, size.width, size.height);
    constexpr DWORD kLabelStyle = SS_LEFTNOWORDWRAP | SS_NOPREFIX;
    // The proxy address comes before the check box in the Tab order.
    EditProxyAdress =
        placeOn(*Toolbar972, kLayout.EditProxyAdress, WC_EDITA, kEditStyle, WS_EX_CLIENTEDGE, kIdProxyAdress);
    ::SendMessageA(EditProxyAdress, EM_LIMITTEXT, kLayout.proxyAddressLimit, 0);
    CheckBoxProxyUse =
        placeOn(*Toolbar972, kLayout.CheckBoxProxyUse, WC_BUTTONA, WS_TABSTOP | BS_AUTOCHECKBOX, 0, kIdProxyUse);
    EditProxyPort = placeOn(*Toolbar972, kLayout.EditProxyPort, WC_EDITA, kEditStyle, WS_EX_CLIENTEDGE, kIdProxyPort);
    // Labels take no Tab stop, and SS_NOPREFIX shows an ampersand as itself rather than as an
    // underlined accelerator.
    Label2 = placeOn(*Toolbar972, kLayout.Label2, WC_STATICA, kLabelStyle, 0, kIdLabel2);
    Label1 = placeOn(*Toolbar972, kLayout.Label1, WC_STATICA, kLabelStyle, 0, kIdLabel1);
}

// The window first, then every descendant, including the toolbars' controls, since the enumeration
// reaches grandchildren too.
void MainFormWindow::setFontOnControls() {
    ::SendMessageA(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    ::EnumChildWindows(hwnd_, &setFontOn, reinterpret_cast<LPARAM>(font_.get()));
}

void MainFormWindow::centreOnScreen() {
    RECT work;
    // The work area leaves out the taskbar; if the query fails, the whole primary screen is used.
    if (!::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0))
        work = RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    // A work area 1920 wide and a window 640 wide give x = 0 + (1920 - 640) / 2 = 640.
    const int x = work.left + (work.right - work.left - kOuterWidth) / 2;
    const int y = work.top + (work.bottom - work.top - kOuterHeight) / 2;
    ::SetWindowPos(hwnd_, nullptr, x, y, kOuterWidth, kOuterHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The focus lands in the host field, so typing and Enter work at once.
void MainFormWindow::show(int showCommand) {
    ::ShowWindow(hwnd_, showCommand);
    ::UpdateWindow(hwnd_);
    ::SetFocus(EditServerAdress);
}

void MainFormWindow::setBusyLook(bool busy) {
    busy_ = busy;
    // The focus is read before the buttons are switched off, so the check below sees which control
    // held it.
    const HWND focus = ::GetFocus();
    ::EnableWindow(ToolbarButtonSearch, !busy);
    ::EnableWindow(ToolbarButtonSave, !busy);
    // A button switched off must not take the keyboard with it.
    if (busy && (focus == ToolbarButtonSearch || focus == ToolbarButtonSave)) ::SetFocus(EditServerAdress);
    POINT at;
    // The cursor is changed at once only when the pointer is over this window or one of its
    // children; elsewhere WM_SETCURSOR sets it when the pointer comes back.
    if (::GetCursorPos(&at) && ::WindowFromPoint(at) && ::GetAncestor(::WindowFromPoint(at), GA_ROOT) == hwnd_)
        ::SetCursor(::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(busy ? IDC_APPSTARTING : IDC_ARROW)));
}

bool MainFormWindow::command(WPARAM wParam) {
    // The low word is the control id, the high word the notification code.
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    if (id == kIdSearch && code == BN_CLICKED) {
        searchCommanded();
        return true;
    }
    if (id == kIdSave && code == BN_CLICKED) {
        saveCommanded();
        return true;
    }
    // Enter: the keyboard interface sends IDOK; in the host field it is Search.
    if (id == IDOK && ::GetFocus() == EditServerAdress) {
        searchCommanded();
        return true;
    }
    // Every other command goes on to the default handling.
    return false;
}

LRESULT MainFormWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (command(wParam)) return 0;
            break;
        case WM_SETCURSOR:
            // Only over the client area, which includes the controls' answers passed up by the
            // toolbars; borders and caption keep their own cursors.
            if (busy_ && LOWORD(lParam) == HTCLIENT) {
                ::SetCursor(::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_APPSTARTING)));
                return TRUE;
            }
            break;
        case WM_SIZE:
            // The dock runs along the whole top edge.
            ::SetWindowPos(UpDock->handle(), nullptr, 0, 0, LOWORD(lParam), kLayout.UpDock.height,
                           SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
            // Only the dock follows the width; the panes keep their layout places.
            return 0;
        case WM_ACTIVATE:
            // The control that had the keyboard gets it back.
            if (LOWORD(wParam) == WA_INACTIVE) {
                // The focus is saved when the window is deactivated and restored on activation
                // only if the control is still a descendant; returning 0 keeps the default
                // handling from moving the focus elsewhere.
                lastFocus_ = ::GetFocus();
            } else if (lastFocus_ && ::IsChild(hwnd_, lastFocus_)) {
                ::SetFocus(lastFocus_);
                return 0;
            }
            break;
        case WM_CLOSE:
            // The close command runs while every control still exists, before the window is
            // destroyed.
            closeCommanded();
            ::DestroyWindow(hwnd_);
            return 0;
        case WM_DESTROY:
            // Only a window marked by setEndsApplication ends the thread's message loop.
            if (endsApplication_) ::PostQuitMessage(0);
            return 0;
        default: break;
    }
    return ::DefWindowProcA(hwnd_, message, wParam, lParam);
}

LRESULT CALLBACK MainFormWindow::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        static_cast<MainFormWindow*>(create->lpCreateParams)->hwnd_ = hwnd;
    }
    auto* window = reinterpret_cast<MainFormWindow*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    // Until UpDock exists, and after the destructor clears the pointer, messages get the default
    // handling, so handle() never meets a missing dock.
    if (!window || !window->UpDock) return ::DefWindowProcA(hwnd, message, wParam, lParam);
    return window->handle(message, wParam, lParam);
}

}  // namespace vimbrel
