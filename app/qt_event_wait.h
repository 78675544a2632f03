#pragma once

#include <functional>
#include <vector>

#include "platform/event_wait.h"

namespace vimbrel {

// Waits inside a nested Qt event loop, so the window is repainted and its
// controls (the close box included) react while a lookup waits.
class QtEventWait final : public EventWait {
public:
    QtEventWait() = default;
    QtEventWait(const QtEventWait&) = delete;
    QtEventWait& operator=(const QtEventWait&) = delete;

    WaitEnd waitFd(int fd, short events, int timeoutMs) override;
    void pump() override;

private:
    void endPendingWaits() override;  // quits every nested loop still running

    // One per nested loop still running: records why it should end and quits it.
    std::vector<std::function<void(WaitEnd)>> pending_;
};

}  // namespace vimbrel
