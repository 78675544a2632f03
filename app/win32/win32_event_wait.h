#pragma once

#include <winsock2.h>  // before windows.h, which would bring the old one
#include <windows.h>

#include "platform/event_wait.h"

namespace vimbrel {

// Waits for a socket while dispatching the thread's window messages, so the
// window is repainted and its controls (the close box included) react while a
// lookup waits. Every fd given to it is a SOCKET cast to int.
class Win32EventWait final : public EventWait {
public:
    Win32EventWait();
    ~Win32EventWait() override;
    Win32EventWait(const Win32EventWait&) = delete;
    Win32EventWait& operator=(const Win32EventWait&) = delete;

    WaitEnd waitFd(int fd, short events, int timeoutMs) override;
    void pump() override;

private:
    void endPendingWaits() override;  // sets the cancel event: safe from any thread
    WaitEnd waitDispatching(int fd, short events, int timeoutMs);
    // Dispatches what is queued; false once WM_QUIT was met (and posted again).
    bool dispatchQueued();

    HANDLE cancelEvent_;  // manual reset, set by cancel()
};

// One message through the window's keyboard interface (Tab, Enter, the arrow
// keys between controls) and on to its window procedure: what the start-up
// message loop and every wait do with each message.
void dispatchWindowMessage(MSG& message);

}  // namespace vimbrel
