#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench/plain_exchange.h"

namespace vimbrel::bench {

bool plainExchange(in_addr address, std::uint16_t port, const std::string& request, const std::string* file) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr = address;
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return false;
    bool ok = ::connect(sock, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
              ::send(sock, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    std::string response;
    static char buffer[64 * 1024];
    for (ssize_t n; ok && (n = ::recv(sock, buffer, sizeof buffer, 0)) != 0;) {
        if (n < 0) ok = false;
        else response.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(sock);
    const std::size_t headEnd = response.find("\r\n\r\n");
    if (!ok || headEnd == std::string::npos) return false;
    if (!file) return true;
    const int fd = ::open(file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const std::size_t bodyAt = headEnd + 4, bodyLength = response.size() - bodyAt;
    ok = ::write(fd, response.data() + bodyAt, bodyLength) == static_cast<ssize_t>(bodyLength);
    return ::close(fd) == 0 && ok;
}

}  // namespace vimbrel::bench
