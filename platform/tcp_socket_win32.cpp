#include "tcp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <utility>

#include "failure.h"
#include "network_session.h"

namespace vimbrel {

namespace {

[[noreturn]] void failWith(int err) { throw Failure(socketErrorText(err)); }

SOCKET socketOf(int handle) { return static_cast<SOCKET>(handle); }

// One call moves at most INT_MAX bytes.
int clamped(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

}  // namespace

TcpSocket TcpSocket::open() {
    startNetworking();
    // WSA_FLAG_NO_HANDLE_INHERIT: not inherited by a child process, as SOCK_CLOEXEC elsewhere.
    SOCKET s = ::WSASocketA(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) failWith(::WSAGetLastError());
    TcpSocket owned(static_cast<int>(s));
    u_long nonBlocking = 1;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) failWith(::WSAGetLastError());
    return owned;
}

TcpSocket::Connect TcpSocket::startConnect(in_addr address, std::uint16_t port) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr = address;
    if (::connect(socketOf(handle_.get()), reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) return Connect::Made;
    const int err = ::WSAGetLastError();
    if (err == WSAEWOULDBLOCK) return Connect::InProgress;
    // Windows turns port 0 away before sending anything, where Linux sends the
    // handshake and is refused: the same failed connect.
    if (err == WSAEADDRNOTAVAIL && port == 0) return Connect::Failed;
    failWith(err);
}

TcpSocket::Connect TcpSocket::connectState() {
    // The peer's name first: wine answers it from the socket itself, where
    // SO_ERROR takes a round trip to its server, and a connect that was made
    // has no error to tell.
    sockaddr_in peer{};
    int peerLen = sizeof peer;
    if (::getpeername(socketOf(handle_.get()), reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0) return Connect::Made;
    const int peerErr = ::WSAGetLastError();
    int err = 0;
    int len = sizeof err;
    if (::getsockopt(socketOf(handle_.get()), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) {
        failWith(::WSAGetLastError());
    }
    if (err != 0) return Connect::Failed;
    if (peerErr != WSAENOTCONN) failWith(peerErr);
    return Connect::InProgress;
}

std::optional<std::size_t> TcpSocket::sendSome(const char* data, std::size_t size) {
    const int n = ::send(socketOf(handle_.get()), data, clamped(size), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    const int err = ::WSAGetLastError();
    if (err == WSAEWOULDBLOCK) return std::nullopt;
    failWith(err);
}

std::optional<std::size_t> TcpSocket::receiveSome(char* buffer, std::size_t size) {
    const int n = ::recv(socketOf(handle_.get()), buffer, clamped(size), 0);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) {
        // A reset must never pass for the end of the body. Windows fails the
        // receive itself, but wine's WSAPoll takes the reset from a socket it
        // waits on, and the receive then sees only an end. A send of nothing
        // still tells: it fails on a reset connection and not on one the peer
        // merely closed, and puts no byte on the wire either way.
        if (::send(socketOf(handle_.get()), "", 0, 0) != 0) {
            const int err = ::WSAGetLastError();
            if (err != WSAEWOULDBLOCK) failWith(err);
        }
        return 0;
    }
    const int err = ::WSAGetLastError();
    if (err == WSAEWOULDBLOCK) return std::nullopt;
    failWith(err);
}

void TcpSocket::close() { handle_.reset(); }

int TcpSocket::SocketKind::close(int handle) { return ::closesocket(socketOf(handle)); }

}  // namespace vimbrel
