#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform_system/sockets.h"
#include "wake_signal.h"

namespace vimbrel {

// The answer to one name lookup, shared between whoever resolves (often a worker
// thread) and whoever waits. fd() becomes readable once complete() was called,
// so the wait can go through EventWait::waitFd. It lives as long as its last
// owner: a waiter that gave up may drop it while the worker still holds it.
class ResolveState {
public:
    ResolveState();  // throws Failure when no descriptor can be made
    ResolveState(const ResolveState&) = delete;
    ResolveState& operator=(const ResolveState&) = delete;

    int fd() const { return signal_.fd(); }

    // Thread-safe; the first call wins. Empty: there is no such host.
    void complete(std::vector<in_addr> addresses);

    // The addresses in the resolver's order; nullopt while the lookup is still running.
    std::optional<std::vector<in_addr>> answer() const;

private:
    WakeSignal signal_;
    mutable std::mutex mutex_;
    bool done_ = false;
    std::vector<in_addr> addresses_;
};

// Turns a host name into IPv4 addresses without blocking the caller.
class Resolver {
public:
    virtual ~Resolver() = default;
    virtual std::shared_ptr<ResolveState> start(const std::string& host) = 0;
};

// getaddrinfo(3) on a detached worker thread per lookup. A lookup that is
// given up on keeps running; its thread frees the shared state when it ends.
class SystemResolver final : public Resolver {
public:
    std::shared_ptr<ResolveState> start(const std::string& host) override;
};

SystemResolver& systemResolver();

// True for a dotted IPv4 address ("a.b.c.d", decimal), which needs no lookup.
bool parseDottedIpv4(const std::string& host, in_addr& address);

}  // namespace vimbrel
