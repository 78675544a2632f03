/*
 * Implements the plain baselines on top of PlainSocket. plainExchange reads the whole answer into
 * memory and, when given a file, writes everything after the header's blank line; rawGet only
 * counts the bytes. Both share one static 64 KB buffer, so neither may run on two threads at once.
 */
#include "bench/plain_exchange.h"

#include <string>

#include "platform/file_io.h"
#include "platform/file_open.h"

namespace vimbrel::bench {

namespace {

char buffer[64 * 1024];

}  // namespace

bool plainExchange(in_addr address, std::uint16_t port, const std::string& request, const std::string* file) {
    std::string response;
    {
        // The socket has its own scope, so it is closed before the file is opened and written.
        PlainSocket sock(address, port, request);
        if (!sock.ok()) return false;
        for (long n; (n = sock.receive(buffer, sizeof buffer)) != 0;) {
            if (n < 0) return false;
            response.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // An answer without the header end fails even when no file is wanted.
    const std::size_t headEnd = response.find("\r\n\r\n");
    if (headEnd == std::string::npos) return false;
    if (!file) return true;
    UniqueFd out = openForWriting(*file, true);
    if (!out) return false;
    // Skips the four bytes of CRLF CRLF.
    const std::size_t bodyAt = headEnd + 4;
    const bool written = writeAll(out.get(), response.data() + bodyAt, response.size() - bodyAt);
    // reset closes the descriptor, and a failed close fails the exchange even if every write
    // succeeded.
    return out.reset() == 0 && written;
}

bool rawGet(in_addr address, std::uint16_t port, const std::string& request) {
    PlainSocket sock(address, port, request);
    if (!sock.ok()) return false;
    std::size_t got = 0;
    for (long n; (n = sock.receive(buffer, sizeof buffer)) != 0;) {
        if (n < 0) return false;
        got += static_cast<std::size_t>(n);
    }
    // A peer that closes without sending anything counts as a failure.
    return got > 0;
}

}  // namespace vimbrel::bench
