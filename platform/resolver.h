#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform_system/sockets.h"
#include "wake_signal.h"

namespace vimbrel {

// One address a lookup found: IPv4 in the first 4 bytes unless v6. An
// IPv4-mapped IPv6 address (::ffff:a.b.c.d) comes out as the IPv4 it maps.
struct HostAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};
    bool operator==(const HostAddress&) const = default;
};

// What one lookup found: the addresses without repeats, in the resolver's
// order, or none and why ("no such host", the system's text, or busy).
struct LookupAnswer {
    std::vector<HostAddress> addresses;
    std::string error;
};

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
    void completeWith(LookupAnswer answer);

    // The IPv4 addresses in the resolver's order; nullopt while the lookup is still running.
    std::optional<std::vector<in_addr>> answer() const;
    // Everything found, with why nothing was; nullopt while the lookup is still running.
    std::optional<LookupAnswer> found() const;

private:
    WakeSignal signal_;
    mutable std::mutex mutex_;
    bool done_ = false;
    LookupAnswer answer_;
};

// Turns a host name into IPv4 addresses without blocking the caller.
class Resolver {
public:
    virtual ~Resolver() = default;
    virtual std::shared_ptr<ResolveState> start(const std::string& host) = 0;
};

// Which addresses a lookup asks the system for.
enum class AddressKinds { Ipv4, Ipv4AndIpv6 };

// getaddrinfo(3) on a detached worker thread per lookup. A lookup that is
// given up on keeps running; its thread frees the shared state when it ends.
// With a bound, a lookup started while `maxRunning` still run (given up on
// or not) completes at once as busy, so stuck lookups cannot pile up threads.
class SystemResolver final : public Resolver {
public:
    static constexpr int kNoBound = -1;
    explicit SystemResolver(AddressKinds kinds = AddressKinds::Ipv4, int maxRunning = kNoBound);

    std::shared_ptr<ResolveState> start(const std::string& host) override;

private:
    AddressKinds kinds_;
    int maxRunning_;
    std::shared_ptr<std::atomic<int>> running_;  // shared with the lookups' threads, which may outlive this
};

// The tool's resolver: IPv4 only, unbounded.
SystemResolver& systemResolver();

// True for a dotted IPv4 address ("a.b.c.d", decimal), which needs no lookup.
bool parseDottedIpv4(const std::string& host, in_addr& address);

}  // namespace vimbrel
