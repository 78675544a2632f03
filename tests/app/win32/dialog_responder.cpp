/*
 * Installs a CBT hook on the current thread and hands each newly activated dialog to a callback
 * from a zero-delay thread timer, so the callback runs inside the dialog's own modal loop. The
 * constructor sets the hook and publishes the object in a file-level pointer that both static
 * callbacks read; the destructor removes both. The hook marks the dialog as pending and last seen,
 * and the timer takes the pending dialog, clears it and responds.
 */
#include "tests/app/win32/dialog_responder.h"

#include <vector>

namespace vimbrel::test {

namespace {

// Read by both static callbacks, which get no object pointer; set by the newest responder and
// cleared by any destructor.
DialogResponder* active = nullptr;

bool isDialog(HWND window) {
    char name[32] = {};
    ::GetClassNameA(window, name, sizeof name);
    // "#32770" is the class Windows gives dialog boxes, message boxes included; other windows
    // activated in the thread are ignored.
    return std::string(name) == "#32770";
}

BOOL CALLBACK findText(HWND child, LPARAM found) {
    char name[32] = {};
    ::GetClassNameA(child, name, sizeof name);
    if (std::string(name) == "Static" || std::string(name) == "STATIC") {
        std::string text = windowText(child);
        if (!text.empty()) {
            *reinterpret_cast<std::string*>(found) = text;
            // FALSE stops the enumeration at the first static with text, so statics with empty
            // text are passed over.
            return FALSE;
        }
    }
    return TRUE;
}

}  // namespace

DialogResponder::DialogResponder(std::function<void(HWND)> respond)
    : respond_(std::move(respond)), hook_(::SetWindowsHookExA(WH_CBT, &cbtHook, nullptr, ::GetCurrentThreadId())) {
    active = this;
}

DialogResponder::~DialogResponder() {
    ::UnhookWindowsHookEx(hook_);
    active = nullptr;
}

LRESULT CALLBACK DialogResponder::cbtHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && active) {
        const auto dialog = reinterpret_cast<HWND>(wParam);
        // Comparing with last_ keeps a dialog that is activated again, say after focus returns to
        // it, from being answered twice.
        if (dialog != active->last_ && isDialog(dialog)) {
            active->last_ = dialog;
            active->pending_ = dialog;
            ++active->seen_;
            // Once the dialog's own loop runs: it has finished its start-up by then.
            ::SetTimer(nullptr, 0, 0, &respondLater);
        }
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

void CALLBACK DialogResponder::respondLater(HWND, UINT, UINT_PTR timer, DWORD) {
    ::KillTimer(nullptr, timer);
    if (!active || !active->pending_) return;
    const HWND dialog = active->pending_;
    active->pending_ = nullptr;
    active->respond_(dialog);
}

std::string windowText(HWND window) {
    // The two extra bytes leave room for the terminator; n is clamped at zero because
    // GetWindowTextA returns 0 on failure.
    std::vector<char> text(static_cast<std::size_t>(::GetWindowTextLengthA(window)) + 2, '\0');
    const int n = ::GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
    return std::string(text.data(), static_cast<std::size_t>(n > 0 ? n : 0));
}

std::string messageBoxText(HWND box) {
    std::string text;
    ::EnumChildWindows(box, &findText, reinterpret_cast<LPARAM>(&text));
    return text;
}

void pressOk(HWND dialog) { ::PostMessageA(dialog, WM_COMMAND, IDOK, 0); }

}  // namespace vimbrel::test
