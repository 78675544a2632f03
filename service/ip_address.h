#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vimbrel::service {

struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first 4

    std::string text() const;
    bool operator==(const IpAddress&) const = default;
};

// An IPv4 or IPv6 literal ("[...]" around IPv6 is accepted). An IPv4-mapped
// IPv6 address (::ffff:a.b.c.d) is the IPv4 address it maps.
std::optional<IpAddress> parseIpLiteral(std::string_view text);

// Why the address cannot be located (loopback, private, link-local, ...), or
// nullptr for a public unicast address.
const char* unlocatableReason(const IpAddress& address);

// A syntactically valid DNS host name (letters, digits, "-", "_", dots; labels
// of 1..63, 253 in all, an optional final dot).
bool isHostName(std::string_view name);

struct Resolution {
    std::vector<IpAddress> addresses;  // without repeats, in the resolver's order
    std::string error;                 // why there are none
};
using Resolver = std::function<Resolution(const std::string& name)>;

// The system resolver, answering within `timeout` (a lookup still running
// then is abandoned, not waited for). At most `maxPending` lookups run at
// once; more are refused as busy.
Resolver systemResolver(std::chrono::milliseconds timeout, int maxPending = 32);

}  // namespace vimbrel::service
