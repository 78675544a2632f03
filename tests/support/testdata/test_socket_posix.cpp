/*
 * Implements TestSocket over POSIX sockets. Setup calls throw runtime_error with the errno text,
 * while send and receive fold errno into kWouldBlock or kFailed. bound yields the blocking
 * listener; connecting and accept yield non-blocking, close-on-exec sockets that callers wait on
 * with waitEither.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "test_socket.h"

namespace vimbrel::test {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("test server: " + what + ": " + std::strerror(errno));
}

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// EINTR counts as kWouldBlock, so the caller simply retries an interrupted call. Any other errno,
// such as EPIPE or ECONNRESET, is kFailed.
long moved(ssize_t n) {
    if (n >= 0) return static_cast<long>(n);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? TestSocket::kWouldBlock : TestSocket::kFailed;
}

}  // namespace

TestSocket TestSocket::bound(int& port) {
    // The TestSocket owns the descriptor before any later call can throw, so its destructor closes
    // the descriptor on every failure path.
    TestSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) fail("socket");
    // Port 0 lets the kernel pick a free ephemeral port, which getsockname then reads back.
    sockaddr_in a = loopback(0);
    if (::bind(s.handle_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("bind");
    socklen_t len = sizeof a;
    if (::getsockname(s.handle_, reinterpret_cast<sockaddr*>(&a), &len) != 0) fail("getsockname");
    port = ntohs(a.sin_port);
    return s;
}

TestSocket TestSocket::connecting(int port, bool& done) {
    TestSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s) fail("socket");
    sockaddr_in a = loopback(port);
    const int rc = ::connect(s.handle_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // EINPROGRESS means the handshake goes on in the background; done stays false and the caller
    // waits for writability.
    if (rc != 0 && errno != EINPROGRESS) fail("connect");
    done = rc == 0;
    return s;
}

void TestSocket::listen(int backlog) {
    if (::listen(handle_, backlog) != 0) fail("listen");
}

// A failed accept4 returns -1, which is the invalid handle value itself, so no separate check is
// needed.
TestSocket TestSocket::accept() { return TestSocket(::accept4(handle_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)); }

// MSG_NOSIGNAL makes a write to a vanished peer fail with EPIPE instead of raising SIGPIPE.
long TestSocket::send(const char* data, std::size_t size) { return moved(::send(handle_, data, size, MSG_NOSIGNAL)); }

long TestSocket::receive(char* buffer, std::size_t size) { return moved(::recv(handle_, buffer, size, 0)); }

bool TestSocket::canStopListening() { return true; }

// Linux takes a listening socket that is shut down out of listening and
// leaves it bound.
void TestSocket::stopListening() {
    if (::shutdown(handle_, SHUT_RD) != 0) throw std::runtime_error("test server: cannot stop listening");
}

void TestSocket::shutdownWrite() { ::shutdown(handle_, SHUT_WR); }

void TestSocket::resetOnClose() {
    linger hard{1, 0};
    ::setsockopt(handle_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

void TestSocket::close() {
    if (handle_ != -1) ::close(std::exchange(handle_, -1));
}

Woke waitEither(int handle, short events, int stopHandle, int timeoutMs) {
    pollfd p[2] = {{handle, events, 0}, {stopHandle, POLLIN, 0}};
    const int n = ::poll(p, 2, timeoutMs);
    // The stop entry is checked first, so Stopped wins when both are ready. Because revents start
    // at 0, a failed poll never reads as Stopped.
    if (p[1].revents) return Woke::Stopped;
    return n == 0 ? Woke::TimedOut : Woke::Ready;  // a signal (n < 0) wakes as if ready: the caller looks again
}

int connectionResetCode() { return ECONNRESET; }

}  // namespace vimbrel::test
