#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/ip_address.h"

namespace vimbrel::service {

// The fronts (nginx and the like) whose X-Forwarded-For is believed, as
// addresses and networks. A request from any other peer is its peer's own,
// whatever it claims.
class TrustedFronts {
public:
    // "ADDR" or "ADDR/PREFIX", IPv4 or IPv6; host bits under the prefix are
    // dropped. Throws Failure naming the text for anything else.
    void add(std::string_view network);
    bool empty() const { return networks_.empty(); }
    bool contains(const IpAddress& address) const;

    // The client of a request from `peer` with the given X-Forwarded-For
    // (every such field joined by commas): for a trusted peer the rightmost
    // address not itself trusted, each front having appended the address it
    // was reached from; the leftmost when every one is trusted. A malformed
    // element reached on the way, or an untrusted peer, gives the peer.
    IpAddress clientOf(const IpAddress& peer, std::string_view forwardedFor) const;

private:
    struct Network {
        IpAddress base;
        int bits = 0;
    };
    std::vector<Network> networks_;
};

}  // namespace vimbrel::service
