/*
 * Reads trusted proxy addresses and networks into a list and uses that list to decide which
 * address a request really comes from. add turns "ADDR" or "ADDR/PREFIX" into a base address and a
 * prefix length, or throws Failure quoting the text. contains tests an address against each stored
 * network by comparing masked leading bytes. clientOf reads X-Forwarded-For from right to left,
 * passing over trusted hops until it reaches the first untrusted one.
 */
#include "service/trusted_fronts.h"

#include <charconv>
#include <optional>

#include "platform/failure.h"

namespace vimbrel::service {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Compares whole bytes while at least 8 bits remain, then only the leading bits of the last
// partial byte. With bits 20, bytes 0 and 1 must match fully and byte 2 under 0xf0. Bits 0
// compares nothing, so it matches every address of the same family.
bool inNetwork(const IpAddress& a, const IpAddress& base, int bits) {
    if (a.v6 != base.v6) return false;
    for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
        // The shift is done as int, and the cast keeps the low byte: bits 3 gives 0x7f8, which
        // becomes 0xf8.
        auto mask = static_cast<std::uint8_t>(bits >= 8 ? 0xff : 0xff << (8 - bits));
        if ((a.bytes[i] & mask) != (base.bytes[i] & mask)) return false;
    }
    return true;
}

// Brackets belong to URLs and Forwarded, not to a bare address or network.
std::optional<IpAddress> bareAddress(std::string_view text) {
    if (text.find('[') != std::string_view::npos) return std::nullopt;
    return parseIpLiteral(text);
}

}  // namespace

void TrustedFronts::add(std::string_view text) {
    const std::string_view network = trimmed(text);
    // The message quotes the text exactly as given, before trimming.
    auto refuse = [&] {
        return Failure("--trusted-proxy: \"" + std::string(text) +
                       "\" is not an IP address or network (ADDR or ADDR/PREFIX, e.g. 127.0.0.1 or 10.0.0.0/8)");
    };
    const std::size_t slash = network.find('/');
    // With no slash, substr(0, npos) is the whole text.
    std::optional<IpAddress> base = bareAddress(network.substr(0, slash));
    if (!base) throw refuse();
    // Without a prefix the network is the single address.
    int bits = base->v6 ? 128 : 32;
    if (slash != std::string_view::npos) {
        std::string_view prefix = network.substr(slash + 1);
        int given = -1;
        auto [end, ec] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), given);
        if (prefix.empty() || ec != std::errc() || end != prefix.data() + prefix.size() || given < 0 || given > bits)
            throw refuse();
        bits = given;
    }
    networks_.push_back({*base, bits});
}

bool TrustedFronts::contains(const IpAddress& address) const {
    for (const Network& n : networks_)
        if (inNetwork(address, n.base, n.bits)) return true;
    return false;
}

IpAddress TrustedFronts::clientOf(const IpAddress& peer, std::string_view forwardedFor) const {
    if (!contains(peer)) return peer;
    IpAddress client = peer;
    std::string_view rest = forwardedFor;
    while (!rest.empty()) {
        const std::size_t comma = rest.rfind(',');
        const std::string_view element = trimmed(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
        if (element.empty()) continue;  // the list syntax allows empty elements
        std::optional<IpAddress> hop = bareAddress(element);
        // A malformed element stops the walk at the peer, so nothing to its left is believed.
        if (!hop) return peer;
        client = *hop;
        if (!contains(client)) return client;
    }
    return client;
}

}  // namespace vimbrel::service
