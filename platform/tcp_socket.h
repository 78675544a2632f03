#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform_system/sockets.h"

namespace vimbrel {

// Owns one non-blocking IPv4 TCP socket and closes it when it goes. Only the
// system calls live behind it; what they mean for the exchange is the
// caller's. Every call that fails outright throws Failure with
// "<code>:<description>" (socketErrorText).
class TcpSocket {
public:
    enum class Connect { Made, InProgress, Failed };

    TcpSocket() = default;
    ~TcpSocket() { close(); }
    TcpSocket(TcpSocket&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
    TcpSocket& operator=(TcpSocket&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, kNone);
        }
        return *this;
    }
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // A new socket, non-blocking and never inherited by a child process.
    static TcpSocket open();

    // What EventWait::waitFd takes for this socket.
    int waitHandle() const { return handle_; }
    explicit operator bool() const { return handle_ != kNone; }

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
    static constexpr int kNone = -1;
    explicit TcpSocket(int handle) : handle_(handle) {}

    int handle_ = kNone;  // a descriptor, or a SOCKET (32 significant bits, also in 64-bit processes)
};

}  // namespace vimbrel
