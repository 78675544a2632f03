#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace vimbrel::test {

// One TCP socket of the test server on 127.0.0.1, owned; the system calls
// behind it are per system. Setting up fails with std::runtime_error.
class TestSocket {
public:
    TestSocket() = default;
    ~TestSocket() { close(); }
    TestSocket(TestSocket&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
    TestSocket& operator=(TestSocket&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, -1);
        }
        return *this;
    }
    TestSocket(const TestSocket&) = delete;
    TestSocket& operator=(const TestSocket&) = delete;

    // Bound to 127.0.0.1 on an ephemeral port, which `port` receives; blocking.
    static TestSocket bound(int& port);
    // A non-blocking one, its connect to 127.0.0.1:`port` started; `done` says whether it completed at once.
    static TestSocket connecting(int port, bool& done);

    void listen(int backlog);
    // The next connection waiting, non-blocking; an invalid socket when none is.
    TestSocket accept();

    // What a non-blocking send or receive did: >0 bytes moved, 0 the peer
    // closed (receive only), kWouldBlock, or kFailed (the peer has gone).
    static constexpr long kWouldBlock = -1;
    static constexpr long kFailed = -2;
    long send(const char* data, std::size_t size);
    long receive(char* buffer, std::size_t size);

    // A listening socket stops listening and keeps its port, so that a
    // handshake tried again is refused. Only where the system allows it.
    static bool canStopListening();
    void stopListening();
    void shutdownWrite();  // a FIN; receiving goes on
    void resetOnClose();   // SO_LINGER {1, 0}: the close then ends the connection with a TCP reset
    void close();

    int handle() const { return handle_; }  // for pollOne and waitEither
    explicit operator bool() const { return handle_ != -1; }

private:
    explicit TestSocket(int handle) : handle_(handle) {}
    int handle_ = -1;  // a descriptor, or a SOCKET (32 significant bits, also in 64-bit processes)
};

enum class Woke { Ready, Stopped, TimedOut };

// Waits until `handle` reports any of `events` (poll flags), `stopHandle` turns
// readable, or `timeoutMs` passes (negative: no limit). Stopped wins.
Woke waitEither(int handle, short events, int stopHandle, int timeoutMs);

// The socket error code of a connection the peer reset (ECONNRESET, WSAECONNRESET).
int connectionResetCode();

}  // namespace vimbrel::test
