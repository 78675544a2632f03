/*
 * Implements TestSocket over Winsock. The SOCKET value is stored narrowed to int, and socketOf
 * widens it back for each call. Every new socket first calls startNetworking, and setup failures
 * throw with socketErrorText. Sockets start out blocking, so connecting and accept switch them to
 * non-blocking with FIONBIO.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/network_session.h"
#include "test_socket.h"

namespace vimbrel::test {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("test server: " + what + ": " + socketErrorText(::WSAGetLastError()));
}

SOCKET socketOf(int handle) { return static_cast<SOCKET>(handle); }

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

SOCKET newSocket() {
    startNetworking();
    // WSA_FLAG_NO_HANDLE_INHERIT keeps child processes from inheriting the socket.
    return ::WSASocketA(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

void makeNonBlocking(SOCKET s) {
    u_long on = 1;
    if (::ioctlsocket(s, FIONBIO, &on) != 0) fail("ioctlsocket");
}

// Winsock send and recv take an int length, so larger sizes are cut: 3 GiB becomes 2147483647
// bytes, and the return value tells the caller how much actually moved.
int clamped(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

long moved(int n) {
    if (n >= 0) return n;
    const int err = ::WSAGetLastError();
    // Only WSAEWOULDBLOCK is kWouldBlock; every other error, WSAECONNRESET included, is kFailed.
    return err == WSAEWOULDBLOCK ? TestSocket::kWouldBlock : TestSocket::kFailed;
}

}  // namespace

TestSocket TestSocket::bound(int& port) {
    const SOCKET raw = newSocket();
    if (raw == INVALID_SOCKET) fail("socket");
    TestSocket s(static_cast<int>(raw));
    sockaddr_in a = loopback(0);
    if (::bind(raw, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("bind");
    int len = sizeof a;
    if (::getsockname(raw, reinterpret_cast<sockaddr*>(&a), &len) != 0) fail("getsockname");
    port = ntohs(a.sin_port);
    return s;
}

TestSocket TestSocket::connecting(int port, bool& done) {
    const SOCKET raw = newSocket();
    if (raw == INVALID_SOCKET) fail("socket");
    TestSocket s(static_cast<int>(raw));
    makeNonBlocking(raw);
    sockaddr_in a = loopback(port);
    const int rc = ::connect(raw, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // A non-blocking connect reports WSAEWOULDBLOCK, not EINPROGRESS, while the handshake is still
    // under way.
    if (rc != 0 && ::WSAGetLastError() != WSAEWOULDBLOCK) fail("connect");
    done = rc == 0;
    return s;
}

void TestSocket::listen(int backlog) {
    if (::listen(socketOf(handle_), backlog) != 0) fail("listen");
}

TestSocket TestSocket::accept() {
    const SOCKET raw = ::accept(socketOf(handle_), nullptr, nullptr);
    // No pending connection, or any other failure, gives an invalid TestSocket.
    if (raw == INVALID_SOCKET) return TestSocket();
    TestSocket s(static_cast<int>(raw));
    // s already owns the socket, so a throw from makeNonBlocking closes it.
    makeNonBlocking(raw);
    return s;
}

long TestSocket::send(const char* data, std::size_t size) {
    return moved(::send(socketOf(handle_), data, clamped(size), 0));
}

long TestSocket::receive(char* buffer, std::size_t size) {
    return moved(::recv(socketOf(handle_), buffer, clamped(size), 0));
}

// Winsock refuses to shut down a socket that listens, and a closed one would
// give its port away.
bool TestSocket::canStopListening() { return false; }
// canStopListening returns false here, so this only throws.
void TestSocket::stopListening() { throw std::runtime_error("test server: cannot stop listening here"); }

void TestSocket::shutdownWrite() { ::shutdown(socketOf(handle_), SD_SEND); }

void TestSocket::resetOnClose() {
    linger hard{1, 0};
    ::setsockopt(socketOf(handle_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
}

void TestSocket::close() {
    if (handle_ != -1) ::closesocket(socketOf(std::exchange(handle_, -1)));
}

Woke waitEither(int handle, short events, int stopHandle, int timeoutMs) {
    WSAPOLLFD p[2] = {{socketOf(handle), events, 0}, {socketOf(stopHandle), POLLIN, 0}};
    const int n = ::WSAPoll(p, 2, timeoutMs);
    // Stop is checked first, so Stopped wins. A failed WSAPoll (n < 0) reports Ready, and the
    // caller looks again.
    if (p[1].revents) return Woke::Stopped;
    return n == 0 ? Woke::TimedOut : Woke::Ready;
}

int connectionResetCode() { return WSAECONNRESET; }

}  // namespace vimbrel::test
