#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform_system/sockets.h"
#include "unique_fd.h"

namespace vimbrel {

// Owns one non-blocking IPv4 TCP socket and closes it when it goes. Only the
// system calls live behind it; what they mean for the exchange is the
// caller's. Every call that fails outright throws Failure with
// "<code>:<description>" (socketErrorText).
class TcpSocket {
public:
    enum class Connect { Made, InProgress, Failed };

    TcpSocket() = default;

    // A new socket, non-blocking and never inherited by a child process.
    static TcpSocket open();

    // What EventWait::waitFd takes for this socket.
    int waitHandle() const { return handle_.get(); }
    explicit operator bool() const { return handle_.valid(); }

    // Starts a connect: Made when it connected at once, InProgress while it
    // runs on, Failed when the peer can never be reached there.
    Connect startConnect(in_addr address, std::uint16_t port);

    // The state of a connect started before: Made, InProgress, or Failed
    // (refused, or failed after starting).
    Connect connectState();

    // Bytes sent or received; nullopt when the call would block. A receive of
    // 0 bytes means the peer closed the connection.
    std::optional<std::size_t> sendSome(const char* data, std::size_t size);
    std::optional<std::size_t> receiveSome(char* buffer, std::size_t size);

    void close();

private:
    // A socket is closed the system's way (closesocket on Windows).
    struct SocketKind {
        static bool valid(int handle) { return handle != -1; }
        static int close(int handle);
    };

    explicit TcpSocket(int handle) : handle_(handle) {}

    UniqueHandle<SocketKind> handle_;  // a descriptor, or a SOCKET (32 significant bits, also in 64-bit processes)
};

}  // namespace vimbrel
