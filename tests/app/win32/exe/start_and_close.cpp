// Starts a Windows program, waits for its main window, closes it as the
// user's Alt+F4 would (SC_CLOSE) and exits with the program's exit status:
// whether a program starts at all (on an old CPU model, from where the
// installer put it), with no display of its own to watch.
//   start_and_close.exe PROGRAM.exe WINDOW-CLASS
// Exit status: the program's; 120 when it could not be started, 121 when it
// showed no window of that class, 122 when it did not end once closed.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr DWORD kStartLimitMs = 120000;  // qemu with a cold wine session is slow
constexpr DWORD kEndLimitMs = 60000;

struct Search {
    DWORD processId;
    std::string windowClass;
    HWND found = nullptr;
};

BOOL CALLBACK visit(HWND window, LPARAM lParam) {
    auto& search = *reinterpret_cast<Search*>(lParam);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    char name[64] = {};
    ::GetClassNameA(window, name, sizeof name);
    if (owner == search.processId && search.windowClass == name && ::IsWindowVisible(window)) {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

// The program's visible top-level window of the class, once it has made it:
// each look follows the program's going idle or a short wait on its handle,
// and ends early when the program has ended.
HWND mainWindow(const PROCESS_INFORMATION& process, const std::string& windowClass) {
    const ULONGLONG until = ::GetTickCount64() + kStartLimitMs;
    ::WaitForInputIdle(process.hProcess, kStartLimitMs);
    while (::GetTickCount64() < until) {
        Search search{process.dwProcessId, windowClass};
        ::EnumWindows(&visit, reinterpret_cast<LPARAM>(&search));
        if (search.found) return search.found;
        if (::WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) return nullptr;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: start_and_close PROGRAM.exe WINDOW-CLASS\n");
        return 2;
    }
    std::string commandLine = std::string("\"") + argv[1] + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(argv[1], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        std::fprintf(stderr, "start_and_close: %s did not start (error %lu)\n", argv[1], ::GetLastError());
        return 120;
    }
    const HWND window = mainWindow(process, argv[2]);
    if (!window) {
        DWORD status = 0;
        ::GetExitCodeProcess(process.hProcess, &status);
        std::fprintf(stderr, "start_and_close: %s showed no %s window (%s, status 0x%lx)\n", argv[1], argv[2],
                     status == STILL_ACTIVE ? "still running" : "ended", status);
        if (status == STILL_ACTIVE) ::TerminateProcess(process.hProcess, 121);
        return 121;
    }
    std::printf("start_and_close: %s window up\n", argv[2]);
    ::PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    if (::WaitForSingleObject(process.hProcess, kEndLimitMs) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "start_and_close: %s did not end once closed\n", argv[1]);
        ::TerminateProcess(process.hProcess, 122);
        return 122;
    }
    DWORD status = 0;
    ::GetExitCodeProcess(process.hProcess, &status);
    std::printf("start_and_close: %s ended with status %lu\n", argv[1], status);
    return static_cast<int>(status);
}
