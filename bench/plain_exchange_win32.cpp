#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <winsock2.h>

#include "bench/plain_exchange.h"
#include "platform/network_session.h"

namespace vimbrel::bench {

bool plainExchange(in_addr address, std::uint16_t port, const std::string& request, const std::string* file) {
    startNetworking();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr = address;
    const SOCKET sock = ::socket(AF_INET, SOCK_STREAM, 0);
    if (sock == INVALID_SOCKET) return false;
    bool ok = ::connect(sock, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
              ::send(sock, request.data(), static_cast<int>(request.size()), 0) == static_cast<int>(request.size());
    std::string response;
    static char buffer[64 * 1024];
    for (int n; ok && (n = ::recv(sock, buffer, sizeof buffer, 0)) != 0;) {
        if (n < 0) ok = false;
        else response.append(buffer, static_cast<std::size_t>(n));
    }
    ::closesocket(sock);
    const std::size_t headEnd = response.find("\r\n\r\n");
    if (!ok || headEnd == std::string::npos) return false;
    if (!file) return true;
    const int fd = ::_open(file->c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) return false;
    const std::size_t bodyAt = headEnd + 4, bodyLength = response.size() - bodyAt;
    ok = ::_write(fd, response.data() + bodyAt, static_cast<unsigned>(bodyLength)) == static_cast<int>(bodyLength);
    return ::_close(fd) == 0 && ok;
}

}  // namespace vimbrel::bench
