#include "event_wait.h"

#include <chrono>

#include "poll_one.h"

namespace vimbrel {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, never below 0.
int msUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

void EventWait::cancel() {
    cancelled_ = true;
    endPendingWaits();
}

PollWait::PollWait(std::function<void()> onPump, int sliceMs)
    : onPump_(std::move(onPump)), sliceMs_(onPump_ ? sliceMs : -1) {}

WaitEnd PollWait::waitFd(int fd, short events, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    // How long the next poll may block: up to the deadline (none without a
    // time-out), cut to a slice while onPump_ must keep running.
    const auto slice = [&] {
        int ms = timeoutMs < 0 ? -1 : msUntil(deadline);
        if (sliceMs_ >= 0 && (ms < 0 || ms > sliceMs_)) ms = sliceMs_;
        return ms;
    };
    for (;;) {
        if (cancelled()) return WaitEnd::Cancelled;
        if (timeoutMs >= 0 && msUntil(deadline) == 0) return WaitEnd::TimedOut;
        const int n = pollOne(fd, events, slice());
        if (onPump_) onPump_();
        if (n != 0) return WaitEnd::Ready;  // in error too: the caller's next call reports it
    }
}

void PollWait::pump() {
    if (onPump_) onPump_();
}

EventWait& defaultWait() {
    static PollWait wait;
    return wait;
}

void throwIfCancelled(const EventWait& wait) {
    if (wait.cancelled()) throw Cancelled();
}

bool waitReady(EventWait& wait, int fd, short events, int timeoutMs) {
    switch (wait.waitFd(fd, events, timeoutMs)) {
        case WaitEnd::Ready: return true;
        case WaitEnd::TimedOut: return false;
        case WaitEnd::Cancelled: break;
    }
    throw Cancelled();
}

}  // namespace vimbrel
