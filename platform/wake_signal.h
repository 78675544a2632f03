#pragma once

namespace vimbrel {

// A descriptor that becomes readable once raised and stays so, for a wait
// through EventWait::waitFd: how a worker thread tells a waiting window that
// its result is there. On Linux an eventfd; on Windows, where waits take
// sockets, a loopback datagram socket that sends itself one byte. Owns it.
class WakeSignal {
public:
    WakeSignal();  // throws Failure when none can be made
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    int fd() const { return fd_; }
    // Thread-safe; raising again changes nothing that a waiter would see.
    void raise();

private:
    int fd_ = -1;
};

}  // namespace vimbrel
