// The native main window's face: layout, font, keyboard, busy look, panes.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "app/win32/form_window.h"
#include "app/win32/win32_event_wait.h"
#include "tests/app/win32/dialog_responder.h"
#include "tests/app/win32/message_target.h"

namespace vimbrel {
namespace {

using test::windowText;

// "ＭＳ Ｐゴシック" in Shift-JIS.
constexpr const char* kFontFace = "\x82l\x82r \x82o\x83S\x83V\x83\x62\x83N";

// Counts the commands the window hands on.
class RecordingWindow final : public MainFormWindow {
public:
    // Raised by the overrides below, so tests can see which command the window handed on and how
    // often.
    int searches = 0;
    int saves = 0;
    int closes = 0;

protected:
    void searchCommanded() override { ++searches; }
    void saveCommanded() override { ++saves; }
    void closeCommanded() override { ++closes; }
};

// wait is declared before form, so it is built first and destroyed after the form.
class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest() { form.show(); }
    ~MainWindowTest() override { test::drainThreadQueue(); }

    // Lets the window's queued messages run, as the message loop would.
    void pump() { wait.pump(); }

    // A key as the user presses it: down and up through the keyboard interface.
    void press(HWND control, WPARAM key) {
        ::PostMessageA(control, WM_KEYDOWN, key, 1);
        ::PostMessageA(control, WM_KEYUP, key, 0xC0000001);
        // Both messages are only posted, so pump dispatches them through the thread's queue, as
        // the message loop would, before the caller checks.
        pump();
    }

    Win32EventWait wait;
    RecordingWindow form;
};

// GetWindowRect gives screen coordinates; MapWindowPoints with a null source maps both corners,
// the RECT read as two POINTs, into the parent's client coordinates.
RECT rectInParent(HWND control) {
    RECT r;
    ::GetWindowRect(control, &r);
    ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::string className(HWND window) {
    char name[64] = {};
    ::GetClassNameA(window, name, sizeof name);
    return name;
}

// The outer size is 526 x 598 and the window is centred in the work area with integer division,
// e.g. a work area 1024 wide at left 0 gives 0 + (1024 - 526) / 2 = 249.
TEST_F(MainWindowTest, TheWindowHasItsCaptionSizeBackgroundAndPlaceOnTheScreen) {
    EXPECT_EQ(windowText(form.handle()), "Vimbrel - Tolsk -");
    RECT outer;
    ::GetWindowRect(form.handle(), &outer);
    EXPECT_EQ(outer.right - outer.left, 526);
    EXPECT_EQ(outer.bottom - outer.top, 598);
    RECT work;
    ASSERT_TRUE(::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(outer.left, work.left + (work.right - work.left - 526) / 2);
    EXPECT_EQ(outer.top, work.top + (work.bottom - work.top - 598) / 2);
    // A class brush given as a system colour index is stored as that index plus one.
    EXPECT_EQ(::GetClassLongPtrA(form.handle(), GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);
    EXPECT_EQ(className(form.handle()), "TMainForm");
}

// One row of the layout table: expected parent, rectangle in the parent's client coordinates,
// window class and text.
struct Placed {
    const char* name;
    HWND control;
    HWND parent;
    RECT at;  // left, top, right, bottom in the parent
    const char* windowClass;
    const char* text;
};

TEST_F(MainWindowTest, EveryControlSitsWhereTheFormPutsIt) {
    const HWND bar1 = form.Toolbar971->handle();
    const HWND bar2 = form.Toolbar972->handle();
    // Edits, buttons and labels sit in the two toolbars, which are their parents; the panes are
    // each 256 high, with 8 rows between 304 and 312.
    const std::vector<Placed> table = {
        {"UpDock", form.UpDock->handle(), form.handle(), {0, 0, 518, 50}, REBARCLASSNAMEA, ""},
        {"EditServerAdress", form.EditServerAdress, bar1, {0, 1, 320, 21}, "Edit", ""},
        {"ToolbarButtonSearch", form.ToolbarButtonSearch, bar1, {320, 0, 400, 22}, "Button", "Search"},
        {"ToolbarButtonSave", form.ToolbarButtonSave, bar1, {400, 0, 480, 22}, "Button", "Save"},
        {"CheckBoxProxyUse", form.CheckBoxProxyUse, bar2, {0, 1, 80, 18}, "Button", "UseProxy"},
        {"Label2", form.Label2, bar2, {80, 4, 132, 16}, "Static", "  Adress  "},
        {"EditProxyAdress", form.EditProxyAdress, bar2, {132, 0, 332, 20}, "Edit", ""},
        {"Label1", form.Label1, bar2, {332, 4, 368, 16}, "Static", "  Port"},
        {"EditProxyPort", form.EditProxyPort, bar2, {368, 0, 489, 20}, "Edit", ""},
        {"Image1", form.Image1->handle(), form.handle(), {0, 48, 512, 304}, "VimbrelPicturePane", ""},
        {"Image2", form.Image2->handle(), form.handle(), {0, 312, 512, 568}, "VimbrelPicturePane", ""},
    };
    for (const Placed& p : table) {
        SCOPED_TRACE(p.name);
        // ASSERT stops at a missing control, since every later check would read a bad handle.
        ASSERT_TRUE(::IsWindow(p.control));
        EXPECT_EQ(::GetParent(p.control), p.parent);
        const RECT r = rectInParent(p.control);
        EXPECT_EQ(r.left, p.at.left);
        EXPECT_EQ(r.top, p.at.top);
        EXPECT_EQ(r.right, p.at.right);
        EXPECT_EQ(r.bottom, p.at.bottom);
        EXPECT_EQ(className(p.control), p.windowClass);
        EXPECT_EQ(windowText(p.control), p.text);
        EXPECT_TRUE(::IsWindowVisible(p.control));
    }
    EXPECT_EQ(::GetParent(bar1), form.UpDock->handle());
    EXPECT_EQ(::GetParent(bar2), form.UpDock->handle());
}

TEST_F(MainWindowTest, TheDockHoldsOneToolbarARowInOrder) {
    // Two bands, one per toolbar; rowOf gives each toolbar's row index.
    EXPECT_EQ(::SendMessageA(form.UpDock->handle(), RB_GETBANDCOUNT, 0, 0), 2);
    EXPECT_EQ(form.UpDock->rowOf(*form.Toolbar971), 0);
    EXPECT_EQ(form.UpDock->rowOf(*form.Toolbar972), 1);
    REBARBANDINFOA band{};
    band.cbSize = sizeof band;
    band.fMask = RBBIM_STYLE;
    ASSERT_TRUE(::SendMessageA(form.UpDock->handle(), RB_GETBANDINFOA, 1, reinterpret_cast<LPARAM>(&band)));
    EXPECT_TRUE(band.fStyle & RBBS_GRIPPERALWAYS);  // moved by its gripper
}

TEST_F(MainWindowTest, EveryControlShowsTheFormsFont) {
    LOGFONTA font{};
    // GetObjectA returns the bytes written, so a full LOGFONTA shows form.font() is a font handle.
    ASSERT_EQ(::GetObjectA(form.font(), sizeof font, &font), static_cast<int>(sizeof font));
    EXPECT_STREQ(font.lfFaceName, kFontFace);
    EXPECT_EQ(font.lfCharSet, SHIFTJIS_CHARSET);
    // A negative lfHeight asks for a character height of 12, not a cell height.
    EXPECT_EQ(font.lfHeight, -12);
    for (HWND control : {form.EditServerAdress, form.ToolbarButtonSearch, form.ToolbarButtonSave,
                         form.CheckBoxProxyUse, form.Label2, form.EditProxyAdress, form.Label1, form.EditProxyPort}) {
        SCOPED_TRACE(windowText(control));
        // WM_GETFONT returns the handle set on each control, so equality shows all share the
        // form's one font object.
        EXPECT_EQ(reinterpret_cast<HFONT>(::SendMessageA(control, WM_GETFONT, 0, 0)), form.font());
    }
}

TEST_F(MainWindowTest, TheFieldsStartEmptyAndTheBoxUnchecked) {
    for (HWND field : {form.EditServerAdress, form.EditProxyAdress, form.EditProxyPort})
        EXPECT_EQ(windowText(field), "");
    EXPECT_EQ(::SendMessageA(form.CheckBoxProxyUse, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    // The keyboard starts in the host field.
    EXPECT_EQ(::GetFocus(), form.EditServerAdress);
    // The proxy address field takes at most 127 characters.
    EXPECT_EQ(::SendMessageA(form.EditProxyAdress, EM_GETLIMITTEXT, 0, 0), 127);
}

TEST_F(MainWindowTest, TabGoesHostSearchSaveProxyAddressBoxPortAndRoundAgain) {
    // The list ends back at the host field, so the last step checks the wrap-around.
    const std::vector<HWND> order = {form.EditServerAdress, form.ToolbarButtonSearch, form.ToolbarButtonSave,
                                     form.EditProxyAdress,  form.CheckBoxProxyUse,    form.EditProxyPort,
                                     form.EditServerAdress};
    ::SetFocus(order.front());
    for (std::size_t i = 1; i < order.size(); ++i) {
        SCOPED_TRACE(i);
        // GetNextDlgTabItem checks the order the system computes; the pressed key checks focus
        // really moves that way.
        EXPECT_EQ(::GetNextDlgTabItem(form.handle(), order[i - 1], FALSE), order[i]);
        press(::GetFocus(), VK_TAB);  // the real key, through the message loop's keyboard interface
        EXPECT_EQ(::GetFocus(), order[i]);
    }
}

TEST_F(MainWindowTest, SearchRunsFromItsButtonAndFromEnterInTheHostField) {
    ::SendMessageA(form.ToolbarButtonSearch, BM_CLICK, 0, 0);
    // BM_CLICK is sent, not posted, so the command is handled before SendMessageA returns and no
    // pump is needed.
    EXPECT_EQ(form.searches, 1);
    ::SetFocus(form.EditServerAdress);
    press(form.EditServerAdress, VK_RETURN);
    EXPECT_EQ(form.searches, 2);
    // Enter elsewhere is no Search.
    ::SetFocus(form.EditProxyPort);
    press(form.EditProxyPort, VK_RETURN);
    EXPECT_EQ(form.searches, 2);
    ::SendMessageA(form.ToolbarButtonSave, BM_CLICK, 0, 0);
    EXPECT_EQ(form.saves, 1);
    EXPECT_EQ(form.searches, 2);
}

// A posted down/up pair at (5, 5) inside the button counts as one click, yet focus stays in the
// edit.
TEST_F(MainWindowTest, AClickOnAButtonLeavesTheKeyboardWhereItWas) {
    ::SetFocus(form.EditServerAdress);
    ::PostMessageA(form.ToolbarButtonSearch, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    ::PostMessageA(form.ToolbarButtonSearch, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    pump();
    EXPECT_EQ(form.searches, 1);
    EXPECT_EQ(::GetFocus(), form.EditServerAdress);
}

TEST_F(MainWindowTest, BusySwitchesSearchAndSaveOffAndShowsTheBusyCursor) {
    const HCURSOR busyCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_APPSTARTING));
    ::SetFocus(form.ToolbarButtonSave);
    // Focus was on Save, which the busy look switches off; the check below shows focus moved to
    // the host field.
    form.setBusyLook(true);
    EXPECT_TRUE(form.busy());
    EXPECT_FALSE(::IsWindowEnabled(form.ToolbarButtonSearch));
    EXPECT_FALSE(::IsWindowEnabled(form.ToolbarButtonSave));
    EXPECT_TRUE(::IsWindowEnabled(form.EditServerAdress));
    EXPECT_EQ(::GetFocus(), form.EditServerAdress);  // the keyboard stays with the window
    // For the frame, an edit and a pane, WM_SETCURSOR as the system sends it on mouse moves must
    // set the busy cursor; clearing the cursor first keeps an earlier one from passing the check.
    for (HWND under : {form.handle(), form.EditServerAdress, form.Image1->handle()}) {
        ::SetCursor(nullptr);
        ::SendMessageA(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        EXPECT_EQ(::GetCursor(), busyCursor);
    }
    form.setBusyLook(false);
    EXPECT_TRUE(::IsWindowEnabled(form.ToolbarButtonSearch));
    EXPECT_TRUE(::IsWindowEnabled(form.ToolbarButtonSave));
    ::SetCursor(nullptr);
    ::SendMessageA(form.handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(form.handle()),
                   MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_NE(::GetCursor(), busyCursor);
}

// The close is posted, so pump dispatches it; closeCommanded runs once and the window is
// destroyed.
TEST_F(MainWindowTest, TheCloseBoxTellsTheFormThenTheWindowGoes) {
    ::PostMessageA(form.handle(), WM_CLOSE, 0, 0);
    pump();
    EXPECT_EQ(form.closes, 1);
    EXPECT_FALSE(::IsWindow(form.handle()));
}

// A pane's face as its own paint draws it, in 32-bit pixels.
class PaneShot {
public:
    // Renders the pane through WM_PRINTCLIENT into a 32-bit DIB of its client size; the negative
    // height makes row 0 the top, so at(x, y) reads index y * width + x.
    explicit PaneShot(const TImage& pane) {
        RECT r;
        ::GetClientRect(pane.handle(), &r);
        width_ = r.right;
        height_ = r.bottom;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width_;
        info.bmiHeader.biHeight = -height_;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        dc_ = ::CreateCompatibleDC(nullptr);
        bitmap_ = ::CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
        old_ = ::SelectObject(dc_, bitmap_);
        ::SendMessageA(pane.handle(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc_), PRF_CLIENT);
        ::GdiFlush();
    }
    ~PaneShot() {
        ::SelectObject(dc_, old_);
        ::DeleteObject(bitmap_);
        ::DeleteDC(dc_);
    }
    // Each pixel's bytes are blue, green, red, unused, so in the 32-bit word red is bits 16 to 23,
    // e.g. 0x00FF8000 gives RGB(255, 128, 0).
    COLORREF at(int x, int y) const {
        const std::uint32_t p = bits_[y * width_ + x];
        return RGB((p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
    }
    int width() const { return width_; }

private:
    int width_, height_;
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ old_;
    std::uint32_t* bits_ = nullptr;
};

TEST_F(MainWindowTest, APaneIsTheBackgroundUntilItsFirstPicture) {
    const PaneShot shot(*form.Image1);
    // Three points across the 512 x 256 client, corners included, all show the button face colour.
    for (const POINT p : {POINT{0, 0}, POINT{511, 255}, POINT{300, 100}}) EXPECT_EQ(shot.at(p.x, p.y), ::GetSysColor(COLOR_BTNFACE));
}

TEST_F(MainWindowTest, APaneDrawsItsPictureUnscaledFromTheTopLeftOverTheBackground) {
    // An odd width, so the rows need padding to four bytes.
    Bitmap24 picture(3, 2, 0);
    // Bytes in the order a DIB row holds them, blue first, hence RGB(bgr[2], bgr[1], bgr[0])
    // below.
    const std::uint8_t colours[2][3][3] = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}},
                                           {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c) picture.row(y)[x * 3 + c] = colours[y][x][c];
    form.Image2->setPicture(picture);
    // Overwriting the caller's picture after setPicture shows the pane draws from its own copy.
    picture = Bitmap24(3, 2, 0);  // the pane keeps its own copy
    const PaneShot shot(*form.Image2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const auto* bgr = colours[y][x];
            EXPECT_EQ(shot.at(x, y), RGB(bgr[2], bgr[1], bgr[0]));
        }
    // Just right of and just below the 3 x 2 picture, and at the far corner, the background shows.
    EXPECT_EQ(shot.at(3, 0), ::GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(shot.at(0, 2), ::GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(shot.at(511, 255), ::GetSysColor(COLOR_BTNFACE));
}

TEST_F(MainWindowTest, APictureLargerThanThePaneIsCutOff) {
    // A 600 x 300 black picture: the pane draws only its 512 x 256 part, yet pictureWidth keeps
    // 600.
    form.Image1->setPicture(Bitmap24(600, 300, 0));
    const PaneShot shot(*form.Image1);
    EXPECT_EQ(shot.at(0, 0), RGB(0, 0, 0));
    EXPECT_EQ(shot.at(511, 255), RGB(0, 0, 0));
    EXPECT_EQ(form.Image1->pictureWidth(), 600);
}

TEST(DibRows, EachRowIsPaddedToFourBytes) {
    // 3 bytes a pixel rounded up to a multiple of 4: width 5 is 15 bytes, made 16; width 4 is
    // already 12; width 512 is 1536.
    for (const auto& [width, stride] : std::vector<std::pair<int, int>>{{1, 4}, {3, 12}, {4, 12}, {5, 16}, {512, 1536}})
        EXPECT_EQ(dibStride(width), stride) << width;
    Bitmap24 picture(3, 2, 7);
    // Byte 8 is the last of row 1's 9 data bytes; in the padded copy row 1 starts at 12, so it
    // lands at 20.
    picture.row(1)[8] = 9;
    std::vector<std::uint8_t> rows;
    copyDibRows(picture, rows);
    // Two rows of 12 bytes each.
    ASSERT_EQ(rows.size(), 24u);
    EXPECT_EQ(rows[12 + 8], 9);
    EXPECT_EQ(rows[0], 7);
}

}  // namespace
}  // namespace vimbrel
