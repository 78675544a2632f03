// The whole window on Windows: the native face with the lookup behind it,
// driven through its messages, against loopback sockets of the test's own.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/win32/mainform_source.h"
#include "app/win32/startup.h"
#include "platform/failure.h"
#include "platform/network_session.h"
#include "tests/app/win32/dialog_responder.h"
#include "tests/app/win32/message_target.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel {
namespace {

using test::DialogResponder;
using test::windowText;

// "'abc' は整数ではありません." in Shift-JIS.
constexpr const char* kNotAnInteger =
    "'abc' \x82\xcd\x90\xae\x90\x94\x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1.";

// A loopback listening socket that accepts nothing itself: a client's connect
// completes in its backlog, and a request sent then is never answered.
class SilentListener {
public:
    // Binds a loopback port chosen by the system (sin_port left 0) and listens with a backlog of 8
    // but never accepts, so a client's connect succeeds and its request is never read.
    SilentListener() {
        startNetworking();
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // getsockname takes the length as a pointer to int, in and out.
        int length = sizeof self;
        ::bind(socket_, reinterpret_cast<sockaddr*>(&self), sizeof self);
        ::listen(socket_, 8);
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&self), &length);
        // getsockname filled in the chosen port in network order; ntohs turns it round, e.g. bytes
        // 0x1F 0x90 give 8080.
        port_ = ntohs(self.sin_port);
    }
    ~SilentListener() { ::closesocket(socket_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int port() const { return port_; }
    // True when some client's connection waits in the backlog now.
    bool connectionWaiting() const {
        // On a listening socket POLLIN means a connection is ready to accept; a timeout of 0 makes
        // this an instant check.
        WSAPOLLFD p{socket_, POLLIN, 0};
        return ::WSAPoll(&p, 1, 0) > 0;
    }

private:
    SOCKET socket_;
    int port_ = 0;
};

// Member order matters: listener and folder are declared before form, so they are built first and
// config(), called in form's initializer, can read their port and folder.
class FormTest : public ::testing::Test {
protected:
    FormTest() : form(config()) { form.show(SW_SHOWNORMAL); }
    ~FormTest() override { test::drainThreadQueue(); }

    LookupConfig config() const {
        const std::string base = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
        return LookupConfig{base + "cgi-bin/ip2ll?name=", base, folder.folder()};
    }
    // Sets the field's text directly, with no key messages.
    void type(HWND field, const std::string& text) { ::SetWindowTextA(field, text.c_str()); }

    SilentListener listener;
    test::TempDir folder;
    TMainForm form;
};

// How the user asks for Search.
enum class Ask { Button, EnterInHostField };

// Both ways of asking must reach the same check: port "abc" yields one box with the form's caption
// and kNotAnInteger, no connection reaches the listener, and Search stays enabled with no lookup
// running.
TEST_F(FormTest, AProxyPortThatIsNoNumberIsShownAndNothingIsSent) {
    for (const Ask ask : {Ask::Button, Ask::EnterInHostField}) {
        SCOPED_TRACE(ask == Ask::Button ? "button" : "Enter");
        type(form.EditServerAdress, "www.example.com");
        ::SendMessageA(form.CheckBoxProxyUse, BM_SETCHECK, BST_CHECKED, 0);
        type(form.EditProxyAdress, "127.0.0.1");
        type(form.EditProxyPort, "abc");
        std::string caption, text;
        // The responder answers the box that would otherwise block the test, keeping its caption
        // and text before pressing OK.
        DialogResponder responder([&](HWND box) {
            caption = windowText(box);
            text = test::messageBoxText(box);
            test::pressOk(box);
        });
        if (ask == Ask::Button) {
            ::SendMessageA(form.ToolbarButtonSearch, BM_CLICK, 0, 0);
        } else {
            ::SetFocus(form.EditServerAdress);
            ::PostMessageA(form.EditServerAdress, WM_KEYDOWN, VK_RETURN, 1);
            // The Enter key was only posted, so pump dispatches it to the field before the checks.
            form.Wait.pump();
        }
        EXPECT_EQ(responder.dialogsSeen(), 1);
        EXPECT_EQ(caption, "Vimbrel-Tolsk-");
        EXPECT_EQ(text, kNotAnInteger);
        EXPECT_FALSE(listener.connectionWaiting());
        EXPECT_FALSE(form.lookupRunning());
        EXPECT_TRUE(::IsWindowEnabled(form.ToolbarButtonSearch));
    }
}

// Search against a listener that never answers: the sent click blocks while the lookup waits, the
// posted closure runs inside that wait, sees the busy state with both buttons off, and posts
// WM_CLOSE; the close ends the lookup, so the click returns with the window gone and no box shown.
TEST_F(FormTest, WhileALookupWaitsTheWindowIsBusyAndLiveAndItsCloseBoxAbandonsTheLookup) {
    type(form.EditServerAdress, "www.example.com");
    test::MessageTarget target;
    bool sawBusy = false;
    bool sawSearchOff = false, sawSaveOff = false;
    // Runs once the lookup waits for the silent service: the window's messages flow.
    target.post([&] {
        sawBusy = form.lookupRunning() && form.busy();
        sawSearchOff = !::IsWindowEnabled(form.ToolbarButtonSearch);
        sawSaveOff = !::IsWindowEnabled(form.ToolbarButtonSave);
        ::PostMessageA(form.handle(), WM_CLOSE, 0, 0);
    });
    // The responder only presses OK if a box appears; the count below checks none did.
    DialogResponder responder([](HWND box) { test::pressOk(box); });
    ::SendMessageA(form.ToolbarButtonSearch, BM_CLICK, 0, 0);
    EXPECT_TRUE(sawBusy);
    EXPECT_TRUE(sawSearchOff);
    EXPECT_TRUE(sawSaveOff);
    EXPECT_TRUE(form.closed());
    EXPECT_FALSE(::IsWindow(form.handle()));
    EXPECT_EQ(responder.dialogsSeen(), 0);  // a close is no failure
}

// Reads up to n bytes; gcount trims the result when the file is shorter or missing, so no zero
// padding is returned.
std::string firstBytes(const std::filesystem::path& path, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    return bytes.substr(0, static_cast<std::size_t>(in.gcount()));
}

TEST_F(FormTest, SaveWritesTheCompositeUnderTheNameChosenAndNothingOnCancel) {
    const std::string typed = (folder.path() / "picture").make_preferred().string();
    DialogResponder accept([&](HWND dialog) {
        HWND name = ::GetDlgItem(dialog, 0x47c);  // cmb13
        if (!name) name = ::GetDlgItem(dialog, 0x480);  // edt1, in wine's dialog
        ::SetWindowTextA(name, typed.c_str());
        ::PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    });
    ::SendMessageA(form.ToolbarButtonSave, BM_CLICK, 0, 0);
    EXPECT_EQ(accept.dialogsSeen(), 1);
    // The file starts with the BMP signature; 54 header bytes plus 512 x 256 pixels of 3 bytes,
    // whose 1536-byte rows need no padding.
    EXPECT_EQ(firstBytes(folder.file("picture.BMP"), 2), "BM");
    EXPECT_EQ(std::filesystem::file_size(folder.file("picture.BMP")), 54u + 512u * 256u * 3u);
}

TEST_F(FormTest, CancellingTheSaveDialogWritesNothing) {
    DialogResponder cancel([](HWND dialog) { ::PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0); });
    ::SendMessageA(form.ToolbarButtonSave, BM_CLICK, 0, 0);
    EXPECT_EQ(cancel.dialogsSeen(), 1);
    // The temporary folder starts empty, so is_empty shows cancelling wrote no file.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// A Failure thrown by the config hook escapes startup; runApplication still returns 0 after one
// box showing the message with a dot added.
TEST(Startup, AFailureEscapingStartUpIsShownWithTheFinalDot) {
    std::string text;
    DialogResponder responder([&](HWND box) {
        text = test::messageBoxText(box);
        test::pressOk(box);
    });
    StartupHooks hooks;
    hooks.config = []() -> LookupConfig { throw Failure("no working folder"); };
    EXPECT_EQ(runApplication(SW_HIDE, hooks), 0);
    EXPECT_EQ(responder.dialogsSeen(), 1);
    EXPECT_EQ(text, "no working folder.");
    test::drainThreadQueue();
}

// The windowShown hook posts WM_CLOSE as soon as the window shows, so runApplication returning 0
// shows its loop ended with the window, and the global MainForm is cleared afterwards.
TEST(Startup, TheMessageLoopEndsWhenTheWindowCloses) {
    test::TempDir folder;
    StartupHooks hooks;
    hooks.config = [&] { return LookupConfig{"http://127.0.0.1:9/cgi-bin/ip2ll?name=", "http://127.0.0.1:9/", folder.folder()}; };
    HWND shown = nullptr;
    hooks.windowShown = [&](TMainForm& form) {
        shown = form.handle();
        ::PostMessageA(form.handle(), WM_CLOSE, 0, 0);
    };
    EXPECT_EQ(runApplication(SW_HIDE, hooks), 0);
    EXPECT_NE(shown, nullptr);
    EXPECT_FALSE(::IsWindow(shown));
    EXPECT_EQ(MainForm, nullptr);
}

}  // namespace
}  // namespace vimbrel
