#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform_system/sockets.h"

namespace vimbrel::bench {

// A blocking socket, connected to address:port and the whole `request` sent;
// closed when it goes. The system's calls alone, one file per system.
class PlainSocket {
public:
    PlainSocket(in_addr address, std::uint16_t port, const std::string& request);
    ~PlainSocket();
    PlainSocket(const PlainSocket&) = delete;
    PlainSocket& operator=(const PlainSocket&) = delete;

    bool ok() const { return ok_; }  // connected and sent
    // Bytes received; 0 once the peer closed, negative on an error.
    long receive(char* buffer, std::size_t size);

private:
    std::intptr_t handle_ = -1;
    bool ok_ = false;
};

// The exchange the plain way, the baseline for Get on each system: blocking
// socket calls to address:port, no waits, no lock, the whole answer read, the
// body written to `file` (open truncating, write, close) or, without one,
// dropped. False on any error.
bool plainExchange(in_addr address, std::uint16_t port, const std::string& request, const std::string* file);

// The floor of any GET (rawget): connect, send, and every byte of the answer
// read into one 64 KB buffer and dropped as it comes.
bool rawGet(in_addr address, std::uint16_t port, const std::string& request);

}  // namespace vimbrel::bench
