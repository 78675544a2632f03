// The real vimbrel.exe as a user meets it: started as its own process from a
// folder of its own, driven from outside through its window's messages, its
// requests answered by a loopback server that stands in as the proxy (the
// services it asks are compiled in; the proxy fields reach a free port), its
// panes read back from the screen.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "lookup/location_query.h"
#include "tests/app/win32/dialog_responder.h"
#include "tests/support/picture_match.h"
#include "tests/support/testdata/eventually.h"
#include "tests/support/testdata/gif_builder.h"
#include "tests/support/testdata/temp_dir.h"
#include "tests/support/testdata/test_server.h"

namespace vimbrel::test {
namespace {

// "'abc' は整数ではありません." and "名前を付けて保存" in Shift-JIS.
constexpr const char* kNotAnInteger =
    "'abc' \x82\xcd\x90\xae\x90\x94\x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1.";
constexpr const char* kSaveAsTitle = "\x96\xbc\x91\x4f\x82\xf0\x95\x74\x82\xaf\x82\xc4\x95\xdb\x91\xb6";

// The window's control ids (app/win32/form_window.cpp).
constexpr int kIdDock = 100, kIdServerAdress = 101, kIdSearch = 102, kIdSave = 103, kIdProxyUse = 104, kIdProxyAdress = 106,
              kIdProxyPort = 108, kIdImage1 = 109, kIdImage2 = 110;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path ownFolder() {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

struct Search {
    DWORD process = 0;
    const char* className = nullptr;
    HWND found = nullptr;
};

BOOL CALLBACK matchTopWindow(HWND window, LPARAM lParam) {
    auto& s = *reinterpret_cast<Search*>(lParam);
    DWORD owner = 0;
    char name[64] = {};
    ::GetWindowThreadProcessId(window, &owner);
    ::GetClassNameA(window, name, sizeof name);
    if (owner != s.process || std::string(name) != s.className || !::IsWindowVisible(window)) return TRUE;
    s.found = window;
    return FALSE;
}

// The visible top-level window of a class that a process owns.
HWND topWindowOf(DWORD process, const char* className) {
    Search search{process, className};
    ::EnumWindows(&matchTopWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

struct WantedControl {
    int id = 0;
    HWND found = nullptr;
};

BOOL CALLBACK matchControl(HWND child, LPARAM lParam) {
    auto& w = *reinterpret_cast<WantedControl*>(lParam);
    if (::GetDlgCtrlID(child) != w.id) return TRUE;
    w.found = child;
    return FALSE;
}

// The control with an id anywhere below a window (the toolbars hold most).
HWND control(HWND form, int id) {
    WantedControl wanted{id};
    ::EnumChildWindows(form, &matchControl, reinterpret_cast<LPARAM>(&wanted));
    return wanted.found;
}

void setText(HWND control, const std::string& text) {
    ::SendMessageA(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// A 24-bit picture to draw into, read back as a Bitmap24.
class Canvas {
public:
    Canvas(int width, int height) : width_(width), height_(height) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // top row first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        info.bmiHeader.biCompression = BI_RGB;
        dc_ = ::CreateCompatibleDC(nullptr);
        dib_ = ::CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
        old_ = ::SelectObject(dc_, dib_);
    }
    ~Canvas() {
        ::SelectObject(dc_, old_);
        ::DeleteObject(dib_);
        ::DeleteDC(dc_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    HDC dc() const { return dc_; }
    Bitmap24 picture() const {
        ::GdiFlush();
        Bitmap24 picture(width_, height_);
        const std::size_t stride = (picture.stride() + 3) & ~std::size_t{3};
        for (int y = 0; y < height_; ++y)
            std::copy_n(static_cast<const std::uint8_t*>(bits_) + stride * static_cast<std::size_t>(y),
                        picture.stride(), picture.row(y));
        return picture;
    }

private:
    int width_, height_;
    HDC dc_;
    HBITMAP dib_;
    HGDIOBJ old_;
    void* bits_ = nullptr;
};

// What the screen shows of a window's client area, from its top left corner.
Bitmap24 onScreen(HWND window, int width, int height) {
    POINT origin{0, 0};
    ::ClientToScreen(window, &origin);
    Canvas canvas(width, height);
    const HDC screen = ::GetDC(nullptr);
    ::BitBlt(canvas.dc(), 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
    ::ReleaseDC(nullptr, screen);
    return canvas.picture();
}

// What `capture` gives once it equals what `want` makes of it, or after a
// minute: the other process paints, and the X server shows, in their own time.
Bitmap24 shownOnceEqual(const std::function<Bitmap24()>& capture,
                        const std::function<Bitmap24(const Bitmap24&)>& want) {
    Bitmap24 shown;
    eventually([&] {
        shown = capture();
        return shown == want(shown);
    });
    return shown;
}

// The system's stop icon as a message box draws it on a background colour.
Bitmap24 stopIconOn(const std::uint8_t* background, int size) {
    Canvas canvas(size, size);
    const HBRUSH brush = ::CreateSolidBrush(RGB(background[2], background[1], background[0]));
    const RECT all{0, 0, size, size};
    ::FillRect(canvas.dc(), &all, brush);
    ::DeleteObject(brush);
    ::DrawIcon(canvas.dc(), 0, 0, ::LoadIconA(nullptr, IDI_HAND));
    return canvas.picture();
}

// The rows of a picture from `first` down.
Bitmap24 rowsFrom(const Bitmap24& picture, int first) {
    Bitmap24 rows(picture.width(), picture.height() - first);
    for (int y = 0; y < rows.height(); ++y) std::copy_n(picture.row(first + y), picture.stride(), rows.row(y));
    return rows;
}

// The dock (0, 0, 518 x 50) lies over the top rows of the upper pane (0, 48).
int rowsUnderTheDock(HWND form, HWND pane) {
    RECT dock{}, paneRect{};
    ::GetWindowRect(control(form, kIdDock), &dock);
    ::GetWindowRect(pane, &paneRect);
    return std::max(0, static_cast<int>(dock.bottom - paneRect.top));
}

// Returns once the window's thread has ended the command it was handling
// (a dialog closed goes on in that command): a sent message waits for it.
void handlerDone(HWND form) {
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutA(form, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &ignored);
}

Bitmap24 darkest(const Bitmap24& a, const Bitmap24& b) {
    Bitmap24 out(a.width(), a.height());
    for (int y = 0; y < a.height(); ++y)
        for (std::size_t i = 0; i < a.stride(); ++i) out.row(y)[i] = std::min(a.row(y)[i], b.row(y)[i]);
    return out;
}

// A 512 x 256 map: white with a coloured bar of its own.
GifRecipe mapWithBar(int row, Rgb colour) {
    std::vector<std::uint8_t> indices(512 * 256, 0);
    for (int y = row; y < row + 6; ++y)
        for (int x = 40; x < 300; ++x) indices[static_cast<std::size_t>(y) * 512 + x] = 1;
    return singleFrameGif(512, 256, ColorTable{{255, 255, 255}, colour}, indices);
}

// The exe, copied into a folder of the test's own, started there; killed
// at the end if a failed step left it running.
class RunningExe {
public:
    explicit RunningExe(const TempDir& folder) {
        const auto exe = folder.file("vimbrel.exe");
        std::filesystem::copy_file(ownFolder() / VIMBREL_EXE_FROM_TEST, exe);
        // Xvfb has no window manager: wine draws the frames itself.
        HKEY key = nullptr;
        ::RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\AppDefaults\\vimbrel.exe\\X11 Driver", 0, nullptr, 0,
                          KEY_SET_VALUE, nullptr, &key, nullptr);
        ::RegSetValueExA(key, "Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>("N"), 2);
        ::RegCloseKey(key);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        std::string command = "\"" + exe.string() + "\"";
        const std::string dir = folder.path().string();
        started_ = ::CreateProcessA(exe.string().c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                    dir.c_str(), &startup, &process_);
    }
    ~RunningExe() {
        if (!started_) return;
        if (::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) ::TerminateProcess(process_.hProcess, 99);
        ::CloseHandle(process_.hThread);
        ::CloseHandle(process_.hProcess);
    }
    RunningExe(const RunningExe&) = delete;
    RunningExe& operator=(const RunningExe&) = delete;

    bool started() const { return started_; }
    DWORD id() const { return process_.dwProcessId; }
    // Its exit status once it ended, or -1 when it does not end.
    long exitStatus() const {
        if (::WaitForSingleObject(process_.hProcess, 60000) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        ::GetExitCodeProcess(process_.hProcess, &code);
        return static_cast<long>(code);
    }

private:
    PROCESS_INFORMATION process_{};
    bool started_ = false;
};

TEST(VimbrelExe, LooksUpThroughTheProxyShowsBothMapsSavesRefusesABadPortAndClosesByAltF4) {
    const GifRecipe mapA = mapWithBar(40, {0, 90, 200}), mapB = mapWithBar(120, {200, 30, 0});
    const std::string gifA = buildGif(mapA).bytes, gifB = buildGif(mapB).bytes;
    const std::string base = mapServiceBase();
    const std::string page = "<html>\r\n<img src=\"" + base + "x/mark=A\">\r\n<p>\r\n<img src=\"" + base +
                             "x/mark=B\">\r\n</html>\r\n";
    TestServer proxy;
    proxy.setResponder([&](const std::string& head) {
        if (head.find("mark=A/proj=rect/format=.gif ") != std::string::npos) return Reply::http("HTTP/1.0 200 OK", gifA);
        if (head.find("mark=B/proj=rect/format=.gif ") != std::string::npos) return Reply::http("HTTP/1.0 200 OK", gifB);
        return Reply::http("HTTP/1.0 200 OK", page);
    });
    TempDir folder;
    RunningExe exe(folder);
    ASSERT_TRUE(exe.started());
    HWND form = nullptr;
    ASSERT_TRUE(eventually([&] { return (form = topWindowOf(exe.id(), "TMainForm")) != nullptr; }));
    EXPECT_EQ(windowText(form), "Vimbrel - Tolsk -");

    // Enter a host and the proxy, then Search: the click returns once the lookup has ended.
    setText(control(form, kIdServerAdress), "www.example.com");
    ::SendMessageA(control(form, kIdProxyUse), BM_SETCHECK, BST_CHECKED, 0);
    setText(control(form, kIdProxyAdress), "127.0.0.1");
    setText(control(form, kIdProxyPort), std::to_string(proxy.port()));
    DWORD_PTR ignored = 0;
    ASSERT_NE(::SendMessageTimeoutA(control(form, kIdSearch), BM_CLICK, 0, 0, SMTO_NORMAL, 60000, &ignored), 0);

    const std::string accepts =
        "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
        "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n"
        "Content-type: application/x-www-form-urlencoded\r\n\r\n";
    const auto hostOf = [](const std::string& url) {
        const std::string rest = url.substr(url.find("//") + 2);
        return rest.substr(0, rest.find_first_of(":/"));
    };
    const std::string prefix = locationRequestPrefix();
    ASSERT_EQ(proxy.connectionCount(), 3u);
    EXPECT_EQ(proxy.request(0), "GET " + prefix + "www.example.com HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\nHost: " +
                                    hostOf(prefix) + "\r\n" + accepts);
    for (const char* mark : {"A", "B"}) {
        const std::size_t i = mark[0] == 'A' ? 1 : 2;  // in the page's line order
        EXPECT_EQ(proxy.request(i), "GET " + mapLinkPrefix(base) + "mark=" + mark +
                                        "/proj=rect/format=.gif HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\nHost: " +
                                        hostOf(base) + "\r\n" + accepts);
    }
    EXPECT_EQ(readFile(folder.file("default.htm")), page);
    EXPECT_EQ(readFile(folder.file("data.gif")), gifB);
    const Bitmap24 composite = darkest(expectedPicture(mapA), expectedPicture(mapB));
    const int hidden = rowsUnderTheDock(form, control(form, kIdImage1));
    const Bitmap24 lastMap = rowsFrom(expectedPicture(mapB), hidden);
    EXPECT_THAT(shownOnceEqual([&] { return rowsFrom(onScreen(control(form, kIdImage1), 512, 256), hidden); },
                               [&](const Bitmap24&) { return lastMap; }),
                samePicture(lastMap));
    EXPECT_THAT(shownOnceEqual([&] { return onScreen(control(form, kIdImage2), 512, 256); },
                               [&](const Bitmap24&) { return composite; }),
                samePicture(composite));

    // Save: the system's save dialog, in Japanese, writes the composite under the name typed.
    ::PostMessageA(control(form, kIdSave), BM_CLICK, 0, 0);
    HWND dialog = nullptr;
    ASSERT_TRUE(eventually([&] { return (dialog = topWindowOf(exe.id(), "#32770")) != nullptr; }));
    EXPECT_EQ(windowText(dialog), kSaveAsTitle);
    HWND name = control(dialog, 0x47c);  // cmb13
    if (!name) name = control(dialog, 0x480);  // edt1, in wine's dialog
    setText(name, (folder.path() / "composite").make_preferred().string());
    ::PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(eventually([&] { return !::IsWindow(dialog); }));
    handlerDone(form);
    const std::string bmp = readFile(folder.file("composite.BMP"));
    ASSERT_EQ(bmp.size(), 54u + 512u * 256u * 3u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    Bitmap24 saved(512, 256);
    for (int y = 0; y < 256; ++y)  // bottom-up rows, no padding at this width
        std::copy_n(bmp.data() + 54 + static_cast<std::size_t>(255 - y) * saved.stride(), saved.stride(),
                    saved.row(y));
    EXPECT_THAT(saved, samePicture(composite));

    // A port that is no number: the stop box with the text in code page 932, and nothing sent.
    setText(control(form, kIdProxyPort), "abc");
    ::PostMessageA(control(form, kIdSearch), BM_CLICK, 0, 0);
    HWND box = nullptr;
    ASSERT_TRUE(eventually([&] { return (box = topWindowOf(exe.id(), "#32770")) != nullptr; }));
    EXPECT_EQ(windowText(box), "Vimbrel-Tolsk-");
    EXPECT_EQ(messageBoxText(box), kNotAnInteger);
    HWND icon = control(box, 0x440);  // stc1, in wine's message box
    if (!icon) icon = control(box, 0x14);
    ASSERT_NE(icon, nullptr);
    const int size = ::GetSystemMetrics(SM_CXICON);
    const auto stopIcon = [&](const Bitmap24& shown) { return stopIconOn(shown.row(0), size); };
    const Bitmap24 shown = shownOnceEqual([&] { return onScreen(icon, size, size); }, stopIcon);
    EXPECT_THAT(shown, samePicture(stopIcon(shown)));
    pressOk(box);
    ASSERT_TRUE(eventually([&] { return !::IsWindow(box); }));
    handlerDone(form);
    EXPECT_EQ(proxy.connectionCount(), 3u);

    // Alt+F4 closes the window and ends the program with status 0.
    ::PostMessageA(form, WM_SYSKEYDOWN, VK_F4, 0x20000001);
    EXPECT_EQ(exe.exitStatus(), 0);
}

}  // namespace
}  // namespace vimbrel::test
