/*
 * Converts IP addresses between text and bytes, names the special-purpose block an address falls
 * in, checks host name syntax and wraps the system resolver with a time-out. parseIpLiteral yields
 * the IpAddress that text() and unlocatableReason take, folding IPv4-mapped IPv6 into IPv4 so the
 * IPv4 blocks also catch it. The block table is a static built once and shared by every call.
 * systemResolver returns a function whose copies share one SystemResolver, and each call blocks
 * its caller until the answer or the time-out.
 */
#include "service/ip_address.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/event_wait.h"
#include "platform/resolver.h"

namespace vimbrel::service {

std::string IpAddress::text() const {
    // INET6_ADDRSTRLEN fits the longest IPv6 text, so one buffer serves both families.
    char buf[INET6_ADDRSTRLEN] = {};
    inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
    return buf;
}

std::optional<IpAddress> parseIpLiteral(std::string_view text) {
    // Brackets are stripped only when something lies between them; "[]" stays as it is and then
    // fails both parsers.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    // inet_pton stops at a NUL: "8.8.8.8\0junk" must not pass for 8.8.8.8.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN || text.find('\0') != std::string_view::npos) return std::nullopt;
    std::string s(text);
    IpAddress a;
    // IPv4 is tried first; it fills only the first four bytes, and the other twelve stay zero as
    // IpAddress keeps them.
    if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) return a;
    if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) != 1) return std::nullopt;
    static constexpr std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(a.bytes.data(), mapped, 12) == 0) {
        IpAddress v4;
        std::copy_n(a.bytes.begin() + 12, 4, v4.bytes.begin());
        return v4;
    }
    a.v6 = true;
    return a;
}

namespace {

// The first `bits` bits of `prefix` in one family; `reason` is the text handed to callers.
struct Block {
    bool v6;
    std::array<std::uint8_t, 16> prefix;
    int bits;
    const char* reason;
};

bool inBlock(const IpAddress& a, const Block& b) {
    if (a.v6 != b.v6) return false;
    // Example: 172.16/12 gives full 1 and rest 4, so byte 0 must be 172 and only the top four bits
    // of byte 1 must match 16, admitting 172.16 to 172.31.
    int full = b.bits / 8, rest = b.bits % 8;
    if (!std::equal(a.bytes.begin(), a.bytes.begin() + full, b.prefix.begin())) return false;
    if (rest == 0) return true;
    // rest is 1 to 7 here; the shift is done in int and the cast keeps its low eight bits.
    std::uint8_t mask = static_cast<std::uint8_t>(0xff << (8 - rest));
    return (a.bytes[static_cast<std::size_t>(full)] & mask) == (b.prefix[static_cast<std::size_t>(full)] & mask);
}

// Address blocks that have no place on a map (IANA special-purpose registries).
const std::vector<Block>& specialBlocks() {
    // The first matching block's reason is returned, so the order of the entries matters.
    static const std::vector<Block> blocks = {
        {false, {0}, 8, "it is a \"this network\" address"},
        {false, {10}, 8, "it is a private address"},
        {false, {100, 64}, 10, "it is a shared (carrier-grade NAT) address"},
        {false, {127}, 8, "it is a loopback address"},
        {false, {169, 254}, 16, "it is a link-local address"},
        {false, {172, 16}, 12, "it is a private address"},
        {false, {192, 0, 0}, 24, "it is reserved for protocol assignments"},
        {false, {192, 0, 2}, 24, "it is reserved for documentation"},
        {false, {192, 88, 99}, 24, "it is a relay anycast address"},
        {false, {192, 168}, 16, "it is a private address"},
        {false, {198, 18}, 15, "it is reserved for benchmarking"},
        {false, {198, 51, 100}, 24, "it is reserved for documentation"},
        {false, {203, 0, 113}, 24, "it is reserved for documentation"},
        {false, {224}, 4, "it is a multicast address"},
        {false, {240}, 4, "it is a reserved address"},
        {true, {}, 128, "it is the unspecified address"},
        {true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128, "it is a loopback address"},
        {true, {}, 96, "it is an IPv4-compatible address, which is deprecated"},
        {true, {0, 0x64, 0xff, 0x9b}, 96, "it is a NAT64 translation address"},
        {true, {0x01, 0x00}, 64, "it is a discard-only address"},
        {true, {0x20, 0x01, 0x0d, 0xb8}, 32, "it is reserved for documentation"},
        {true, {0x20, 0x01, 0x00, 0x00}, 23, "it is reserved for protocol assignments"},
        {true, {0x20, 0x02}, 16, "it is a 6to4 relay address"},
        {true, {0xfc}, 7, "it is a unique local (private) address"},
        {true, {0xfe, 0x80}, 10, "it is a link-local address"},
        {true, {0xfe, 0xc0}, 10, "it is a site-local address"},
        {true, {0xff}, 8, "it is a multicast address"},
    };
    return blocks;
}

}  // namespace

const char* unlocatableReason(const IpAddress& address) {
    if (!address.v6 && address.bytes[0] == 255 && address.bytes[1] == 255 && address.bytes[2] == 255 &&
        address.bytes[3] == 255)
        return "it is the broadcast address";
    // Of nested blocks the more specific comes first: ::1 before ::/96.
    for (const Block& b : specialBlocks())
        if (inBlock(address, b)) return b.reason;
    return nullptr;
}

bool isHostName(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    // The final dot is dropped first, so a 254-character name ending in a dot passes as 253.
    if (name.empty() || name.size() > 253) return false;
    std::size_t label = 0;
    // Running one past the end closes the last label exactly as a dot would.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '.') {
            // Fails on an empty label (a leading dot or ".."), one over 63 characters, or one
            // ending in '-'; name[i - 1] is read only once label is known to be nonzero.
            if (label == 0 || label > 63 || name[i - 1] == '-') return false;
            label = 0;
            continue;
        }
        char c = name[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  (c == '-' && label > 0);
        if (!ok) return false;
        ++label;
    }
    return true;
}

namespace {

IpAddress ipAddressOf(const HostAddress& found) {
    IpAddress a;
    a.v6 = found.v6;
    a.bytes = found.bytes;
    return a;
}

}  // namespace

Resolver systemResolver(std::chrono::milliseconds timeout, int maxPending) {
    // Shared by every copy of the returned function, so maxPending bounds lookups across all its
    // callers together.
    auto resolver = std::make_shared<SystemResolver>(AddressKinds::Ipv4AndIpv6, maxPending);
    return [timeout, resolver](const std::string& name) -> Resolution {
        // A worker thread may wait here: the answer or the time-out, whichever comes first.
        const std::shared_ptr<ResolveState> lookup = resolver->start(name);
        PollWait wait;
        std::optional<LookupAnswer> found;
        if (waitReady(wait, lookup->fd(), POLLIN, static_cast<int>(timeout.count()))) found = lookup->found();
        // A wait that ends without the descriptor becoming readable leaves found empty and is
        // reported as too long.
        if (!found) return {{}, "the name lookup took too long"};
        Resolution r;
        r.error = std::move(found->error);
        // Addresses are copied with their own family flag; unlike parseIpLiteral, no IPv4-mapped
        // folding happens here.
        for (const HostAddress& h : found->addresses) r.addresses.push_back(ipAddressOf(h));
        return r;
    };
}

}  // namespace vimbrel::service
