#include "network_session.h"

#include <winsock2.h>
#include <windows.h>

#include "failure.h"

namespace vimbrel {

namespace {

// Started on first use and left running: the process's sockets may be used up
// to its end, and the system cleans up after it.
struct WinsockSession {
    int error = 0;
    WinsockSession() {
        WSADATA data;
        error = ::WSAStartup(MAKEWORD(2, 2), &data);
    }
};

}  // namespace

void startNetworking() {
    static const WinsockSession session;
    if (session.error) throw Failure(socketErrorText(session.error));
}

std::string socketErrorText(int code) {
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string description = length ? std::string(text, length) : std::string();
    if (text) ::LocalFree(text);
    // The system's texts end in CR LF.
    while (!description.empty() && (description.back() == '\n' || description.back() == '\r')) description.pop_back();
    return std::to_string(code) + ":" + description;
}

}  // namespace vimbrel
