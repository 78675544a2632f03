/*
 * Makes the POSIX system calls behind TcpSocket. The socket is created non-blocking and
 * close-on-exec in one call. A connect's progress is read first from SO_ERROR, then from
 * getpeername. Sends and receives are restarted after signals and turn "would block" into nullopt;
 * every other failure throws with socketErrorText.
 */
#include "tcp_socket.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "failure.h"
#include "network_session.h"
#include "retry_eintr.h"

namespace vimbrel {

namespace {

[[noreturn]] void failWithErrno(int err) { throw Failure(socketErrorText(err)); }

bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

}  // namespace

TcpSocket TcpSocket::open() {
    // Setting both flags in the socket call leaves no moment at which a forked child could inherit
    // a blocking descriptor.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) failWithErrno(errno);
    return TcpSocket(fd);
}

TcpSocket::Connect TcpSocket::startConnect(in_addr address, std::uint16_t port) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr = address;
    if (::connect(handle_.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) return Connect::Made;
    // EINPROGRESS is the normal answer of a non-blocking connect; any other errno throws.
    if (errno != EINPROGRESS) failWithErrno(errno);
    return Connect::InProgress;
}

TcpSocket::Connect TcpSocket::connectState() {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(handle_.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) failWithErrno(errno);
    // A pending error means the attempt ended in failure; only after that does getpeername tell
    // made from running.
    if (err != 0) return Connect::Failed;
    sockaddr_in peer{};
    socklen_t peerLen = sizeof peer;
    if (::getpeername(handle_.get(), reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0) return Connect::Made;
    // ENOTCONN means no peer yet, so the connect is still running.
    if (errno != ENOTCONN) failWithErrno(errno);
    return Connect::InProgress;
}

std::optional<std::size_t> TcpSocket::sendSome(const char* data, std::size_t size) {
    // MSG_NOSIGNAL makes a send on a broken connection fail with EPIPE instead of raising SIGPIPE.
    const ssize_t n = retryOnEintr([&] { return ::send(handle_.get(), data, size, MSG_NOSIGNAL); });
    if (n >= 0) return static_cast<std::size_t>(n);
    if (wouldBlock()) return std::nullopt;
    failWithErrno(errno);
}

std::optional<std::size_t> TcpSocket::receiveSome(char* buffer, std::size_t size) {
    const ssize_t n = retryOnEintr([&] { return ::recv(handle_.get(), buffer, size, 0); });
    if (n >= 0) return static_cast<std::size_t>(n);
    if (wouldBlock()) return std::nullopt;
    failWithErrno(errno);
}

void TcpSocket::close() { handle_.reset(); }

// Not retried on EINTR, since the descriptor is already gone then.
int TcpSocket::SocketKind::close(int handle) { return ::close(handle); }

}  // namespace vimbrel
