#include "app/win32/win32_event_wait.h"

#include <winsock2.h>

#include <chrono>

#include "platform/failure.h"
#include "platform/network_session.h"
#include "platform/poll_one.h"

namespace vimbrel {

namespace {

using Clock = std::chrono::steady_clock;

// The network events that can make a socket report `events` (poll flags).
// FD_CLOSE in both: a hang-up ends either kind of wait, as poll's POLLHUP does.
long networkEventsFor(short events) {
    long mask = FD_CLOSE;
    if (events & POLLIN) mask |= FD_READ | FD_ACCEPT;
    if (events & POLLOUT) mask |= FD_WRITE | FD_CONNECT;
    if (events & POLLPRI) mask |= FD_OOB;
    return mask;
}

// An event object that a socket's network events set, for as long as this
// lives. WSAEventSelect makes the socket non-blocking, which it stays: the
// HTTP client works with non-blocking sockets anyway.
class SocketEventSelection {
public:
    SocketEventSelection(SOCKET socket, long networkEvents) : socket_(socket), event_(::WSACreateEvent()) {
        if (event_ == WSA_INVALID_EVENT) throw Failure(socketErrorText(::WSAGetLastError()));
        if (::WSAEventSelect(socket_, event_, networkEvents) != 0) {
            const int err = ::WSAGetLastError();
            ::WSACloseEvent(event_);
            throw Failure(socketErrorText(err));
        }
    }
    ~SocketEventSelection() {
        ::WSAEventSelect(socket_, nullptr, 0);
        ::WSACloseEvent(event_);
    }
    SocketEventSelection(const SocketEventSelection&) = delete;
    SocketEventSelection& operator=(const SocketEventSelection&) = delete;

    HANDLE event() const { return event_; }

private:
    SOCKET socket_;
    HANDLE event_;
};

// WSAEventSelect reports edges; the state itself comes from a poll that does not block.
bool readyNow(int fd, short events) { return pollOne(fd, events, 0) != 0; }

// Milliseconds for MsgWaitForMultipleObjectsEx until `deadline` (none: INFINITE).
DWORD msUntil(bool limited, Clock::time_point deadline) {
    if (!limited) return INFINITE;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

}  // namespace

void dispatchWindowMessage(MSG& message) {
    const HWND root = message.hwnd ? ::GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    if (root && ::IsDialogMessageA(root, &message)) return;
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
}

Win32EventWait::Win32EventWait() : cancelEvent_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    if (!cancelEvent_) throw Failure("CreateEvent failed");
    startNetworking();
}

Win32EventWait::~Win32EventWait() { ::CloseHandle(cancelEvent_); }

WaitEnd Win32EventWait::waitFd(int fd, short events, int timeoutMs) {
    if (cancelled()) return WaitEnd::Cancelled;
    // Already ready (or in error, which the caller's next call reports): no
    // wait needed, but the window still gets its turn.
    if (readyNow(fd, events)) {
        pump();
        return cancelled() ? WaitEnd::Cancelled : WaitEnd::Ready;
    }
    if (timeoutMs == 0) {
        pump();
        return cancelled() ? WaitEnd::Cancelled : WaitEnd::TimedOut;
    }
    return waitDispatching(fd, events, timeoutMs);
}

WaitEnd Win32EventWait::waitDispatching(int fd, short events, int timeoutMs) {
    const SocketEventSelection selection(static_cast<SOCKET>(fd), networkEventsFor(events));
    const bool limited = timeoutMs > 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    const HANDLE handles[] = {selection.event(), cancelEvent_};
    for (;;) {
        // Also after the selection started: readiness reached just before it
        // raised no event.
        if (readyNow(fd, events)) return WaitEnd::Ready;
        const DWORD woke = ::MsgWaitForMultipleObjectsEx(2, handles, msUntil(limited, deadline), QS_ALLINPUT,
                                                         MWMO_INPUTAVAILABLE);
        if (woke == WAIT_OBJECT_0) {
            ::WSAResetEvent(selection.event());
        } else if (woke == WAIT_OBJECT_0 + 2) {
            if (!dispatchQueued()) {
                // The application is quitting: no wait may hold it up from now on.
                cancel();
            }
        } else if (woke == WAIT_TIMEOUT) {
            return readyNow(fd, events) ? WaitEnd::Ready : WaitEnd::TimedOut;
        } else if (woke == WAIT_FAILED) {
            throw Failure("MsgWaitForMultipleObjectsEx failed");
        }
        if (cancelled()) return WaitEnd::Cancelled;
    }
}

void Win32EventWait::pump() {
    if (!dispatchQueued()) cancel();
}

bool Win32EventWait::dispatchQueued() {
    MSG message;
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // The outer message loop must still see it and end.
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return false;
        }
        dispatchWindowMessage(message);
    }
    return true;
}

void Win32EventWait::endPendingWaits() {
    ::SetEvent(cancelEvent_);
}

}  // namespace vimbrel
