/*
 * POSIX sockets behind PlainSocket: the constructor connects and sends, receive is a bare recv,
 * and the destructor closes.
 */
#include <unistd.h>

#include "bench/plain_exchange.h"

namespace vimbrel::bench {

PlainSocket::PlainSocket(in_addr address, std::uint16_t port, const std::string& request) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr = address;
    // SOCK_CLOEXEC keeps the descriptor out of child processes.
    handle_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE. A
    // short send counts as failure.
    ok_ = handle_ >= 0 && ::connect(static_cast<int>(handle_), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
          ::send(static_cast<int>(handle_), request.data(), request.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(request.size());
}

PlainSocket::~PlainSocket() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

long PlainSocket::receive(char* buffer, std::size_t size) {
    return static_cast<long>(::recv(static_cast<int>(handle_), buffer, size, 0));
}

}  // namespace vimbrel::bench
