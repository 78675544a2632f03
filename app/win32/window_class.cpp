/*
 * Registers a window class for this module with an arrow cursor, and throws Failure naming its
 * role if registration fails.
 */
#include "app/win32/window_class.h"

#include <string>

#include "platform/failure.h"

namespace vimbrel {

void registerWindowClass(const char* name, WNDPROC proc, HBRUSH background, HICON icon, const char* role) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = ::GetModuleHandleA(nullptr);
    wc.hIcon = icon;
    wc.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    // A name that is already registered counts as success, so registering the same class twice
    // does not throw.
    if (::RegisterClassA(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw Failure(std::string("RegisterClass failed (") + role + ")");
}

}  // namespace vimbrel
