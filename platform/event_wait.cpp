#include "event_wait.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

namespace vimbrel {

PollWait::PollWait(std::function<void()> onPump, int sliceMs)
    : onPump_(std::move(onPump)), sliceMs_(onPump_ ? sliceMs : -1) {}

WaitEnd PollWait::waitFd(int fd, short events, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        if (cancelled_) return WaitEnd::Cancelled;
        int slice = -1;
        if (timeoutMs >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return WaitEnd::TimedOut;
            slice = static_cast<int>(left);
        }
        if (sliceMs_ >= 0 && (slice < 0 || slice > sliceMs_)) slice = sliceMs_;
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, slice);
        if (onPump_) onPump_();
        if (n > 0) return WaitEnd::Ready;
        if (n < 0 && errno != EINTR) return WaitEnd::Ready;  // let the caller's next call report the error
    }
}

void PollWait::pump() {
    if (onPump_) onPump_();
}

EventWait& defaultWait() {
    static PollWait wait;
    return wait;
}

}  // namespace vimbrel
