/*
 * Winsock behind PlainSocket, shaped like the POSIX file: connect and send in the constructor, one
 * recv per receive, and closesocket when it goes.
 */
#include "bench/plain_exchange.h"
#include "platform/network_session.h"

namespace vimbrel::bench {

PlainSocket::PlainSocket(in_addr address, std::uint16_t port, const std::string& request) {
    // Networking is started before any socket call, on every construction.
    startNetworking();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr = address;
    const SOCKET sock = ::socket(AF_INET, SOCK_STREAM, 0);
    // INVALID_SOCKET maps to -1, so ok() and the destructor can share the POSIX test handle_ >= 0.
    handle_ = sock == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(sock);
    // The request length is narrowed to int for send, and a short send counts as failure.
    ok_ = handle_ >= 0 && ::connect(sock, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
          ::send(sock, request.data(), static_cast<int>(request.size()), 0) == static_cast<int>(request.size());
}

PlainSocket::~PlainSocket() {
    if (handle_ >= 0) ::closesocket(static_cast<SOCKET>(handle_));
}

long PlainSocket::receive(char* buffer, std::size_t size) {
    return ::recv(static_cast<SOCKET>(handle_), buffer, static_cast<int>(size), 0);
}

}  // namespace vimbrel::bench
