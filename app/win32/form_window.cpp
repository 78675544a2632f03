#include "app/win32/form_window.h"

#include <commctrl.h>

#include "app/win32/resource_ids.h"
#include "app/win32/window_class.h"
#include "platform/failure.h"

namespace vimbrel {

namespace {

constexpr const char* kFormClass = "TMainForm";
constexpr const char* kCaption = "Vimbrel - Tolsk -";
constexpr int kOuterWidth = 526;
constexpr int kOuterHeight = 598;
constexpr int kDockWidth = 518;
constexpr int kDockHeight = 50;
constexpr int kPaneWidth = 512;
constexpr int kPaneHeight = 256;
constexpr int kProxyAddressLimit = 127;  // the longest proxy host the clients take

// "ＭＳ Ｐゴシック" in Shift-JIS.
constexpr const char* kFontFace = "\x82l\x82r \x82o\x83S\x83V\x83\x62\x83N";
constexpr int kFontPixels = 12;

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

LRESULT CALLBACK keepFocusOnClick(HWND button, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                  DWORD_PTR) {
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK) {
        const HWND had = ::GetFocus();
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

BOOL CALLBACK setFontOn(HWND control, LPARAM font) {
    ::SendMessageA(control, WM_SETFONT, static_cast<WPARAM>(font), FALSE);
    return TRUE;
}

}  // namespace

MainFormWindow::MainFormWindow() {
    registerFormClass(&MainFormWindow::windowProc);
    hwnd_ = ::CreateWindowExA(WS_EX_CONTROLPARENT, kFormClass, kCaption, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                              CW_USEDEFAULT, CW_USEDEFAULT, kOuterWidth, kOuterHeight, nullptr, nullptr,
                              ::GetModuleHandleA(nullptr), this);
    if (!hwnd_) throw Failure("CreateWindowEx failed (main window)");
    try {
        font_.reset(::CreateFontA(-kFontPixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET,
                                  OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                  VARIABLE_PITCH | FF_SWISS, kFontFace));
        createControls();
        setFontOnControls();
        centreOnScreen();
    } catch (...) {
        ::DestroyWindow(hwnd_);
        throw;
    }
}

MainFormWindow::~MainFormWindow() {
    if (::IsWindow(hwnd_)) {
        ::SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
        ::DestroyWindow(hwnd_);
    }
}

void MainFormWindow::createControls() {
    // Created in the order Tab takes: the dock's toolbars, then the panes. The
    // dock comes first, on top: its lower edge lies over the upper pane.
    UpDock = std::make_unique<TDock97>(hwnd_, kIdDock, 0, 0, kDockWidth, kDockHeight);
    createFirstToolbar();
    createSecondToolbar();
    UpDock->addRow(*Toolbar971);
    UpDock->addRow(*Toolbar972);
    Image1 = std::make_unique<TImage>(hwnd_, kIdImage1, 0, 48, kPaneWidth, kPaneHeight);
    Image2 = std::make_unique<TImage>(hwnd_, kIdImage2, 0, 312, kPaneWidth, kPaneHeight);
}

void MainFormWindow::createFirstToolbar() {
    Toolbar971 = std::make_unique<TToolbar97>(UpDock->handle(), "Toolbar971", 480, 22);
    EditServerAdress =
        Toolbar971->place(WC_EDITA, "", kEditStyle, WS_EX_CLIENTEDGE, kIdServerAdress, 0, 1, 320, 20);
    ToolbarButtonSearch =
        Toolbar971->place(WC_BUTTONA, "Search", WS_TABSTOP | BS_PUSHBUTTON, 0, kIdSearch, 320, 0, 80, 22);
    ToolbarButtonSave =
        Toolbar971->place(WC_BUTTONA, "Save", WS_TABSTOP | BS_PUSHBUTTON, 0, kIdSave, 400, 0, 80, 22);
    for (HWND button : {ToolbarButtonSearch, ToolbarButtonSave}) ::SetWindowSubclass(button, &keepFocusOnClick, 0, 0);
}

void MainFormWindow::createSecondToolbar() {
    Toolbar972 = std::make_unique<TToolbar97>(UpDock->handle(), "Toolbar972", 489, 20);
    // The proxy address comes before the check box in the Tab order.
    EditProxyAdress =
        Toolbar972->place(WC_EDITA, "", kEditStyle, WS_EX_CLIENTEDGE, kIdProxyAdress, 132, 0, 200, 20);
    ::SendMessageA(EditProxyAdress, EM_LIMITTEXT, kProxyAddressLimit, 0);
    CheckBoxProxyUse =
        Toolbar972->place(WC_BUTTONA, "UseProxy", WS_TABSTOP | BS_AUTOCHECKBOX, 0, kIdProxyUse, 0, 1, 80, 17);
    EditProxyPort = Toolbar972->place(WC_EDITA, "", kEditStyle, WS_EX_CLIENTEDGE, kIdProxyPort, 368, 0, 121, 20);
    Label2 = Toolbar972->place(WC_STATICA, "  Adress  ", SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, kIdLabel2, 80, 4, 52, 12);
    Label1 = Toolbar972->place(WC_STATICA, "  Port", SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, kIdLabel1, 332, 4, 36, 12);
}

void MainFormWindow::setFontOnControls() {
    ::SendMessageA(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    ::EnumChildWindows(hwnd_, &setFontOn, reinterpret_cast<LPARAM>(font_.get()));
}

void MainFormWindow::centreOnScreen() {
    RECT work;
    if (!::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0))
        work = RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    const int x = work.left + (work.right - work.left - kOuterWidth) / 2;
    const int y = work.top + (work.bottom - work.top - kOuterHeight) / 2;
    ::SetWindowPos(hwnd_, nullptr, x, y, kOuterWidth, kOuterHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainFormWindow::show(int showCommand) {
    ::ShowWindow(hwnd_, showCommand);
    ::UpdateWindow(hwnd_);
    ::SetFocus(EditServerAdress);
}

void MainFormWindow::setBusyLook(bool busy) {
    busy_ = busy;
    const HWND focus = ::GetFocus();
    ::EnableWindow(ToolbarButtonSearch, !busy);
    ::EnableWindow(ToolbarButtonSave, !busy);
    // A button switched off must not take the keyboard with it.
    if (busy && (focus == ToolbarButtonSearch || focus == ToolbarButtonSave)) ::SetFocus(EditServerAdress);
    POINT at;
    if (::GetCursorPos(&at) && ::WindowFromPoint(at) && ::GetAncestor(::WindowFromPoint(at), GA_ROOT) == hwnd_)
        ::SetCursor(::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(busy ? IDC_APPSTARTING : IDC_ARROW)));
}

bool MainFormWindow::command(WPARAM wParam) {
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
    return false;
}

LRESULT MainFormWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (command(wParam)) return 0;
            break;
        case WM_SETCURSOR:
            if (busy_ && LOWORD(lParam) == HTCLIENT) {
                ::SetCursor(::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_APPSTARTING)));
                return TRUE;
            }
            break;
        case WM_SIZE:
            // The dock runs along the whole top edge.
            ::SetWindowPos(UpDock->handle(), nullptr, 0, 0, LOWORD(lParam), kDockHeight,
                           SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
            return 0;
        case WM_ACTIVATE:
            // The control that had the keyboard gets it back.
            if (LOWORD(wParam) == WA_INACTIVE) {
                lastFocus_ = ::GetFocus();
            } else if (lastFocus_ && ::IsChild(hwnd_, lastFocus_)) {
                ::SetFocus(lastFocus_);
                return 0;
            }
            break;
        case WM_CLOSE:
            closeCommanded();
            ::DestroyWindow(hwnd_);
            return 0;
        case WM_DESTROY:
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
    if (!window || !window->UpDock) return ::DefWindowProcA(hwnd, message, wParam, lParam);
    return window->handle(message, wParam, lParam);
}

}  // namespace vimbrel
