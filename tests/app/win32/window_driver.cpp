// Types a host name into a running vimbrel.exe's host field and clicks one of
// its buttons, as a user would: for screenshots of the window under wine,
// where no input tool reaches it.
//   window_driver.exe HOST [BUTTON]      (BUTTON: Search, the default, or Save)
// An empty HOST only waits for the window to be up.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

struct Wanted {
    std::string text;  // a button's caption; empty: the host field
    HWND found = nullptr;
};

BOOL CALLBACK find(HWND child, LPARAM lParam) {
    auto& wanted = *reinterpret_cast<Wanted*>(lParam);
    char name[32] = {}, text[64] = {};
    ::GetClassNameA(child, name, sizeof name);
    ::GetWindowTextA(child, text, sizeof text);
    const bool hostField = wanted.text.empty() && std::string(name) == "Edit" && ::GetDlgCtrlID(child) == 101;
    if (hostField || (!wanted.text.empty() && wanted.text == text)) {
        wanted.found = child;
        return FALSE;
    }
    return TRUE;
}

// The window's control, once the window has made it (it may still be starting).
HWND control(const std::string& text) {
    for (int tries = 0; tries < 400; ++tries) {
        if (const HWND form = ::FindWindowA("TMainForm", nullptr)) {
            Wanted wanted{text};
            ::EnumChildWindows(form, &find, reinterpret_cast<LPARAM>(&wanted));
            if (wanted.found && ::IsWindowVisible(form)) return wanted.found;
        }
        ::Sleep(25);
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_driver.exe HOST [BUTTON]\n");
        return 2;
    }
    const HWND host = control("");
    if (host && argv[1][0] == '\0') return 0;
    const HWND button = control(argc > 2 ? argv[2] : "Search");
    if (!host || !button) {
        std::fprintf(stderr, "window_driver: no vimbrel window\n");
        return 1;
    }
    ::SendMessageA(host, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[1]));
    ::SendMessageA(button, BM_CLICK, 0, 0);  // returns once the command has run
    return 0;
}
