#pragma once

#include <windows.h>

#include <functional>

namespace vimbrel::test {

// A message-only window in the test's thread: post() queues a function that
// runs when whatever message loop is running dispatches it.
class MessageTarget {
public:
    MessageTarget();
    ~MessageTarget();
    MessageTarget(const MessageTarget&) = delete;
    MessageTarget& operator=(const MessageTarget&) = delete;

    void post(std::function<void()> action);

private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    HWND hwnd_;
};

// Drops whatever the thread has queued, WM_QUIT included, so one case's
// leftovers never reach the next.
void drainThreadQueue();

}  // namespace vimbrel::test
