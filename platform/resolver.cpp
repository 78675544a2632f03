#include "resolver.h"

#include <system_error>
#include <thread>

#include "failure.h"
#include "network_session.h"

namespace vimbrel {

ResolveState::ResolveState() = default;

void ResolveState::complete(std::vector<in_addr> addresses) {
    {
        std::lock_guard lock(mutex_);
        if (done_) return;
        done_ = true;
        addresses_ = std::move(addresses);
    }
    signal_.raise();
}

std::optional<std::vector<in_addr>> ResolveState::answer() const {
    std::lock_guard lock(mutex_);
    if (!done_) return std::nullopt;
    return addresses_;
}

namespace {

std::vector<in_addr> lookUp(const std::string& host) {
    std::vector<in_addr> found;
    // A NUL would cut the name short and look up another host.
    if (host.empty() || host.find('\0') != std::string::npos) return found;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return found;
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) found.push_back(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
    }
    ::freeaddrinfo(list);
    return found;
}

}  // namespace

std::shared_ptr<ResolveState> SystemResolver::start(const std::string& host) {
    auto state = std::make_shared<ResolveState>();
    try {
        std::thread([state, host] { state->complete(lookUp(host)); }).detach();
    } catch (const std::system_error& e) {
        throw Failure(std::to_string(e.code().value()) + ":" + e.code().message());
    }
    return state;
}

SystemResolver& systemResolver() {
    static SystemResolver resolver;
    return resolver;
}

bool parseDottedIpv4(const std::string& host, in_addr& address) {
    startNetworking();
    return host.find('\0') == std::string::npos && ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

}  // namespace vimbrel
