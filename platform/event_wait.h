#pragma once

#include <atomic>
#include <functional>

namespace vimbrel {

// Why a wait ended. Callers must look at this instead of guessing from elapsed time.
enum class WaitEnd { Ready, TimedOut, Cancelled };

// The host cancelled the wait: its window is going away. Deliberately no
// std::exception, so that it passes the guards that drop failures
// (ignoringFailures, platform/failure.h) on up to the host.
class Cancelled {};

// How blocking calls wait. The window's version keeps its events flowing while
// a lookup waits; tests and tools use PollWait.
class EventWait {
public:
    virtual ~EventWait() = default;

    // Waits until `fd` reports any of `events` (poll(2) flags), `timeoutMs`
    // passes (negative: no limit), or the host cancels.
    virtual WaitEnd waitFd(int fd, short events, int timeoutMs) = 0;

    // Lets pending host events run once, without blocking.
    virtual void pump() = 0;

    // The host is going away: every pending wait ends, and every later one at
    // once, all with WaitEnd::Cancelled. The one record of "closing": the
    // window's commands ask cancelled() too. Safe to call again.
    void cancel();

    // True once cancel() ran. A wait that passes its waits on to another one
    // answers for that one.
    virtual bool cancelled() const { return cancelled_; }

protected:
    // What cancel() does besides recording it: wake the waits pending now.
    virtual void endPendingWaits() {}

private:
    std::atomic<bool> cancelled_{false};  // atomic: Win32EventWait takes cancel() from any thread
};

// Plain poll(2). `onPump`, when set, runs on every pump() and on every wake of
// waitFd, so tests can see that waiting keeps the host alive.
class PollWait final : public EventWait {
public:
    PollWait() = default;
    explicit PollWait(std::function<void()> onPump, int sliceMs = 10);

    WaitEnd waitFd(int fd, short events, int timeoutMs) override;
    void pump() override;

private:
    std::function<void()> onPump_;
    int sliceMs_ = -1;  // with onPump_, waits are cut into slices so it keeps running
};

// The process-wide default for components nobody gave a wait to.
EventWait& defaultWait();

// Raises Cancelled once the host has cancelled: for the moments a component
// lets the host's events run without waiting (after pump()).
void throwIfCancelled(const EventWait& wait);

// One wait through `wait`: true once `fd` is ready, false when `timeoutMs`
// passed; a cancelled wait leaves as Cancelled.
bool waitReady(EventWait& wait, int fd, short events, int timeoutMs);

}  // namespace vimbrel
