#include "wake_signal.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "failure.h"
#include "network_session.h"

namespace vimbrel {

namespace {

[[noreturn]] void failWithLastError() { throw Failure(socketErrorText(::WSAGetLastError())); }

}  // namespace

// A datagram socket connected to its own loopback address: raise() sends it
// one byte, which makes it readable until the socket closes, as nobody reads it.
WakeSignal::WakeSignal() {
    startNetworking();
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) failWithLastError();
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof self;
    if (::bind(s, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&self), &length) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) {
        const int err = ::WSAGetLastError();
        ::closesocket(s);
        throw Failure(socketErrorText(err));
    }
    // Socket handles carry 32 significant bits, also in 64-bit processes.
    fd_ = static_cast<int>(s);
}

WakeSignal::~WakeSignal() { ::closesocket(static_cast<SOCKET>(fd_)); }

void WakeSignal::raise() {
    const char one = 1;
    ::send(static_cast<SOCKET>(fd_), &one, 1, 0);  // a second byte changes nothing
}

}  // namespace vimbrel
