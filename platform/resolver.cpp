/*
 * Runs each getaddrinfo lookup on its own detached thread and hands the result to the waiter
 * through a shared ResolveState. The worker completes the state under its mutex and only then
 * raises the wake signal, so whoever wakes on fd() finds done_ set. Addresses are cut to IPv4 and
 * IPv6 without repeats, with IPv4-mapped ones folded to IPv4. A RunningSlot shared with the thread
 * counts the lookups still running, which is what the optional bound checks.
 */
#include "resolver.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

#include "failure.h"
#include "network_session.h"

namespace vimbrel {

ResolveState::ResolveState() = default;

// Each in_addr fills the first 4 bytes of a HostAddress whose v6 stays false; an empty vector
// yields an answer with no addresses and no error text.
void ResolveState::complete(std::vector<in_addr> addresses) {
    LookupAnswer answer;
    for (const in_addr& a : addresses) {
        HostAddress h;
        std::memcpy(h.bytes.data(), &a, sizeof a);
        answer.addresses.push_back(h);
    }
    completeWith(std::move(answer));
}

void ResolveState::completeWith(LookupAnswer answer) {
    {
        std::lock_guard lock(mutex_);
        // Every completion after the first is dropped, so a busy answer or a late worker cannot
        // overwrite a result already given.
        if (done_) return;
        done_ = true;
        answer_ = std::move(answer);
    }
    signal_.raise();
}

std::optional<std::vector<in_addr>> ResolveState::answer() const {
    std::lock_guard lock(mutex_);
    if (!done_) return std::nullopt;
    std::vector<in_addr> ipv4;
    for (const HostAddress& h : answer_.addresses) {
        // IPv6 entries are skipped, so an Ipv4AndIpv6 lookup that found only IPv6 gives an empty
        // vector here; found() still has them.
        if (h.v6) continue;
        in_addr a{};
        std::memcpy(&a, h.bytes.data(), sizeof a);
        ipv4.push_back(a);
    }
    return ipv4;
}

std::optional<LookupAnswer> ResolveState::found() const {
    std::lock_guard lock(mutex_);
    if (!done_) return std::nullopt;
    return answer_;
}

namespace {

std::optional<HostAddress> addressOf(const addrinfo& entry) {
    HostAddress h;
    if (entry.ai_family == AF_INET) {
        // The 4 bytes of sin_addr land in bytes[0..3], with v6 left false.
        std::memcpy(h.bytes.data(), &reinterpret_cast<const sockaddr_in*>(entry.ai_addr)->sin_addr, 4);
        return h;
    }
    if (entry.ai_family != AF_INET6) return std::nullopt;
    std::memcpy(h.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(entry.ai_addr)->sin6_addr, 16);
    static constexpr std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(h.bytes.data(), mapped, sizeof mapped) == 0) {
        HostAddress v4;
        std::copy_n(h.bytes.begin() + 12, 4, v4.bytes.begin());
        return v4;
    }
    h.v6 = true;
    return h;
}

LookupAnswer lookUp(const std::string& host, AddressKinds kinds) {
    LookupAnswer found;
    // A NUL would cut the name short and look up another host.
    if (host.empty() || host.find('\0') != std::string::npos) {
        found.error = "no such host";
        return found;
    }
    addrinfo hints{};
    // SOCK_STREAM keeps getaddrinfo from listing each address once per socket type; any repeats
    // left are dropped below.
    hints.ai_family = kinds == AddressKinds::Ipv4 ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list); rc != 0) {
        // Both "name unknown" codes read the same to the user; every other code keeps the system's
        // own text.
        found.error = rc == EAI_NONAME || rc == EAI_NODATA ? "no such host" : gai_strerror(rc);
        return found;
    }
    for (addrinfo* a = list; a; a = a->ai_next) {
        std::optional<HostAddress> h = addressOf(*a);
        // A linear search keeps the first of any repeats and the resolver's order; an entry of
        // another family (nullopt) is skipped.
        if (h && std::find(found.addresses.begin(), found.addresses.end(), *h) == found.addresses.end())
            found.addresses.push_back(*h);
    }
    ::freeaddrinfo(list);
    // Reached when every entry was of a family addressOf does not take.
    if (found.addresses.empty()) found.error = "no address found";
    return found;
}

// Counts one running lookup for as long as it lives.
class RunningSlot {
public:
    explicit RunningSlot(std::shared_ptr<std::atomic<int>> count)
        : count_(std::move(count)), running_(count_->fetch_add(1) + 1) {}
    ~RunningSlot() { count_->fetch_sub(1); }
    int runningWithThis() const { return running_; }
    RunningSlot(const RunningSlot&) = delete;
    RunningSlot& operator=(const RunningSlot&) = delete;

private:
    std::shared_ptr<std::atomic<int>> count_;
    int running_;
};

}  // namespace

SystemResolver::SystemResolver(AddressKinds kinds, int maxRunning)
    : kinds_(kinds), maxRunning_(maxRunning), running_(std::make_shared<std::atomic<int>>(0)) {}

std::shared_ptr<ResolveState> SystemResolver::start(const std::string& host) {
    auto state = std::make_shared<ResolveState>();
    // The slot is taken before the check; for a rejected lookup it is released when start returns.
    // With maxRunning 2 and two running, the third sees 3 > 2, completes as busy, and the count
    // falls back to 2.
    auto slot = std::make_shared<RunningSlot>(running_);
    if (maxRunning_ != kNoBound && slot->runningWithThis() > maxRunning_) {
        state->completeWith(LookupAnswer{{}, "too many name lookups at once; try again"});
        return state;
    }
    try {
        // The thread holds copies of state and slot, so the count drops only when the thread ends,
        // even after every waiter has dropped the state.
        std::thread([state, slot, host, kinds = kinds_] { state->completeWith(lookUp(host, kinds)); }).detach();
    } catch (const std::system_error& e) {
        // The slot is released during unwinding; the state is never completed, the caller gets the
        // Failure instead.
        throw Failure(std::to_string(e.code().value()) + ":" + e.code().message());
    }
    return state;
}

SystemResolver& systemResolver() {
    // Built once on first use, with the constructor's defaults: IPv4 only, no bound.
    static SystemResolver resolver;
    return resolver;
}

bool parseDottedIpv4(const std::string& host, in_addr& address) {
    startNetworking();
    return host.find('\0') == std::string::npos && ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

}  // namespace vimbrel
