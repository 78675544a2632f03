/*
 * Runs functions on the test thread through a message-only window: post moves the function to the
 * heap and posts its pointer in a private WM_APP message, and the window procedure takes
 * ownership, runs it and deletes it. The class is registered once per process.
 */
#include "tests/app/win32/message_target.h"

#include <memory>

namespace vimbrel::test {

namespace {

constexpr UINT kRun = WM_APP + 1;
constexpr const char* kClass = "VimbrelTestMessageTarget";

}  // namespace

MessageTarget::MessageTarget() {
    // A function-level static, so the class is registered only on the first construction.
    static const bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = &MessageTarget::windowProc;
        wc.hInstance = ::GetModuleHandleA(nullptr);
        wc.lpszClassName = kClass;
        return ::RegisterClassA(&wc) != 0;
    }();
    (void)registered;
    hwnd_ = ::CreateWindowExA(0, kClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ::GetModuleHandleA(nullptr),
                              nullptr);
}

MessageTarget::~MessageTarget() { ::DestroyWindow(hwnd_); }

void MessageTarget::post(std::function<void()> action) {
    ::PostMessageA(hwnd_, kRun, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(action))));
}

LRESULT CALLBACK MessageTarget::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRun) {
        // Owning the pointer again frees the heap copy once the function has run.
        std::unique_ptr<std::function<void()>> action(reinterpret_cast<std::function<void()>*>(lParam));
        (*action)();
        return 0;
    }
    return ::DefWindowProcA(hwnd, message, wParam, lParam);
}

void drainThreadQueue() {
    MSG message;
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        // Everything except WM_QUIT is dispatched, so actions still queued run and free their
        // copies; WM_QUIT is only removed.
        if (message.message != WM_QUIT) ::DispatchMessageA(&message);
    }
}

}  // namespace vimbrel::test
