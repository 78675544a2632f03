#pragma once

#include <windows.h>

#include <memory>

#include "app/win32/dock97.h"
#include "app/win32/picture_pane.h"

namespace vimbrel {

// The main window's face: the top-level window with its dock, toolbars,
// fields, buttons and picture panes, the font on every control, the busy
// look; what the user does goes to the three commands below.
class MainFormWindow {
public:
    MainFormWindow();
    virtual ~MainFormWindow();
    MainFormWindow(const MainFormWindow&) = delete;
    MainFormWindow& operator=(const MainFormWindow&) = delete;

    HWND handle() const { return hwnd_; }
    void show(int showCommand = SW_SHOWNORMAL);
    // When this window is destroyed the thread's message loop ends (WM_QUIT).
    void setEndsApplication(bool ends) { endsApplication_ = ends; }

    // Controls.
    std::unique_ptr<TDock97> UpDock;
    std::unique_ptr<TToolbar97> Toolbar971;
    HWND EditServerAdress = nullptr;
    HWND ToolbarButtonSearch = nullptr;
    HWND ToolbarButtonSave = nullptr;
    std::unique_ptr<TToolbar97> Toolbar972;
    HWND CheckBoxProxyUse = nullptr;
    HWND Label2 = nullptr;
    HWND EditProxyAdress = nullptr;
    HWND Label1 = nullptr;
    HWND EditProxyPort = nullptr;
    std::unique_ptr<TImage> Image1;
    std::unique_ptr<TImage> Image2;

    HFONT font() const { return font_.get(); }
    bool busy() const { return busy_; }
    // Search and Save off and the busy cursor (true); back (false).
    void setBusyLook(bool busy);

protected:
    // Search (its button, or Enter in the host field), Save, and the close box
    // (before the window goes).
    virtual void searchCommanded() {}
    virtual void saveCommanded() {}
    virtual void closeCommanded() {}

private:
    struct FontDeleter {
        void operator()(HFONT font) const { ::DeleteObject(font); }
    };
    using FontHandle = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

    void createControls();
    void createFirstToolbar();
    void createSecondToolbar();
    void setFontOnControls();
    void centreOnScreen();
    bool command(WPARAM wParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    HWND hwnd_ = nullptr;
    FontHandle font_;
    HWND lastFocus_ = nullptr;
    bool busy_ = false;
    bool endsApplication_ = false;
};

}  // namespace vimbrel
