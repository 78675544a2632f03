#include "http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "file_chores.h"
#include "http_head.h"
#include "network_session.h"
#include "resolver.h"
#include "retry_eintr.h"
#include "unique_fd.h"
#include "url.h"

namespace vimbrel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxProxyHostLength = 127;
constexpr std::size_t kReadSize = 64 * 1024;
const char* const kWriteError = "ストリームへの書き込みエラー";

[[noreturn]] void failWithErrno(int err) { throw Failure(socketErrorText(err)); }

// Deadline `ms` from now; nullopt (no limit) for 0 or less.
std::optional<Clock::time_point> deadlineIn(int ms) {
    if (ms <= 0) return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(ms);
}

// One wait through the host's EventWait. False when the deadline passed;
// a cancelled wait leaves as Cancelled.
bool waitFor(EventWait& wait, int fd, short events, std::optional<Clock::time_point> deadline) {
    int timeoutMs = -1;
    if (deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        if (left <= 0) return false;
        timeoutMs = static_cast<int>(left);
    }
    return waitReady(wait, fd, events, timeoutMs);
}

// Where the connection goes: the proxy when one is set, else the URL's own host.
struct Peer {
    std::string host;
    int port = 0;
};

// Refuses what must never be sent. Typed text goes onto the request line
// unescaped; a line break or NUL would let it add lines of its own.
void checkUrl(const std::string& url) {
    if (url.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        throw Failure("URL contains a CR, LF or NUL character");
    }
}

Peer choosePeer(const UrlParts& parts, const std::string& proxy, int proxyPort) {
    if (proxy.empty()) return Peer{parts.host, parts.port};
    if (proxy.size() > kMaxProxyHostLength) {
        throw Failure("Proxy host name longer than " + std::to_string(kMaxProxyHostLength) + " characters");
    }
    return Peer{proxy, proxyPort};
}

std::string buildRequest(const std::string& url, const UrlParts& parts, bool viaProxy) {
    std::string request = "GET " + (viaProxy ? url : parts.path) + " HTTP/1.0\r\n";
    if (viaProxy) request += "Proxy-Connection: Keep-Alive\r\n";
    request += "Host: " + parts.host + "\r\n";
    request += "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n";
    request += "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n";
    request += "Content-type: application/x-www-form-urlencoded\r\n";
    request += "\r\n";
    return request;
}

// The name lookup, bounded by `timeOutMs`; a dotted IPv4 address needs none.
in_addr resolveWithin(EventWait& wait, Resolver& resolver, const std::string& host, int timeOutMs) {
    in_addr address{};
    if (parseDottedIpv4(host, address)) return address;
    if (host.empty()) throw Failure("Null Remote Address");
    const std::shared_ptr<ResolveState> lookup = resolver.start(host);
    const auto deadline = deadlineIn(timeOutMs);
    std::optional<std::vector<in_addr>> answer;
    while (!(answer = lookup->answer())) {
        if (!waitFor(wait, lookup->fd(), POLLIN, deadline)) throw Failure("Host Lookup Timed Out");
    }
    if (answer->empty()) throw Failure("Null Remote Address");
    return answer->front();
}

// True once a connect in progress has made the connection; false while it still runs.
bool connectionMade(int sock) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) failWithErrno(errno);
    if (err != 0) throw Failure("Connection Failed");
    sockaddr_in peer{};
    socklen_t peerLen = sizeof peer;
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0) return true;
    if (errno != ENOTCONN) failWithErrno(errno);
    return false;
}

// A non-blocking connect, bounded by its own full `timeOutMs`. A port outside
// 0 to 65535 fails to connect, as port 0 does.
UniqueFd connectWithin(EventWait& wait, in_addr address, int port, int timeOutMs) {
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock) failWithErrno(errno);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(port < 0 || port > 65535 ? 0 : port));
    target.sin_addr = address;
    if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) return sock;
    if (errno != EINPROGRESS) failWithErrno(errno);
    const auto deadline = deadlineIn(timeOutMs);
    do {
        if (!waitFor(wait, sock.get(), POLLOUT, deadline)) throw Failure("Connection Timed out");
    } while (!connectionMade(sock.get()));
    return sock;
}

// Sends the whole request; `idleMs` without progress fails it.
void sendRequest(EventWait& wait, int sock, const std::string& request, int idleMs) {
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n =
            retryOnEintr([&] { return ::send(sock, request.data() + sent, request.size() - sent, MSG_NOSIGNAL); });
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(wait, sock, POLLOUT, deadlineIn(idleMs))) throw Failure("Send Timed Out");
        } else if (n < 0) {
            failWithErrno(errno);
        }
    }
}

// The response as it arrives, a chunk at a time; `idleMs` without a byte fails it.
class ResponseReader {
public:
    ResponseReader(EventWait& wait, int sock, int idleMs) : wait_(wait), sock_(sock), idleMs_(idleMs) {}

    // The next chunk; empty once the server closed the connection.
    std::string_view next() {
        for (;;) {
            const ssize_t n = retryOnEintr([&] { return ::recv(sock_, buffer_, sizeof buffer_, 0); });
            if (n > 0) {
                // A fast server may never leave the socket empty: keep the host alive anyway.
                wait_.pump();
                throwIfCancelled(wait_);
                return std::string_view(buffer_, static_cast<std::size_t>(n));
            }
            if (n == 0) return {};
            if (errno != EAGAIN && errno != EWOULDBLOCK) failWithErrno(errno);
            if (!waitFor(wait_, sock_, POLLIN, deadlineIn(idleMs_))) throw Failure("Receive Timed Out");
        }
    }

private:
    EventWait& wait_;
    int sock_;
    int idleMs_;
    char buffer_[kReadSize];
};

// The Body file, held exclusively from the moment the head has been read.
// Default-made, it takes the body and keeps none of it (InputFileMode off).
class BodyFile {
public:
    BodyFile() = default;

    // Created or emptied. Here it is only opened and locked; the emptying runs
    // on `chores`. Locked first, so a file someone else holds keeps its content.
    BodyFile(const std::string& path, EventWait& wait, FileChores& chores) : chores_(&chores) {
        const std::string cannotCreate = "ファイル " + path + " を作成できません";
        UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
        if (!file || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) throw Failure(cannotCreate);
        UniqueFd forChore = descriptionForChore(file.get());
        if (!forChore || !chores.empty(wait, std::move(forChore))) throw Failure(cannotCreate);
        file_ = std::move(file);
    }

    // The chore gets a descriptor of its own: it may outlive this call. It is a
    // new open file description of the same file, not a dup, so its close
    // comes right after the emptying: ext4 writes out a file emptied to length
    // 0 when a description of it is next closed, and with nothing written yet
    // nothing goes; the close of the new body then forces nothing out either,
    // nor waits the next emptying for blocks on their way to the disk.
    static UniqueFd descriptionForChore(int fd) {
        UniqueFd own(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_CLOEXEC));
        if (!own) own.reset(::dup(fd));  // no /proc: the same file all the same, if not the same saving
        return own;
    }

    void write(std::string_view data) {
        if (!file_) return;
        while (!data.empty()) {
            const ssize_t n = retryOnEintr([&] { return ::write(file_.get(), data.data(), data.size()); });
            if (n <= 0) throw Failure(kWriteError);
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Closed on `chores` too, before the success event.
    void close(EventWait& wait) {
        if (!file_) return;
        if (!chores_->close(wait, std::move(file_))) throw Failure(kWriteError);
    }

private:
    UniqueFd file_;
    FileChores* chores_ = nullptr;
};

// Reads until the head is complete; the bytes after it are then in head.rest().
void receiveHead(ResponseReader& response, HeadReader& head) {
    for (;;) {
        const std::string_view chunk = response.next();
        if (chunk.empty()) throw Failure("Connection closed before the response header ended");
        if (head.feed(chunk.data(), chunk.size())) return;
    }
}

// Writes `start` and everything after it up to the close into `body`; returns the body's length.
std::uint64_t receiveBody(ResponseReader& response, std::string_view start, BodyFile& body) {
    body.write(start);
    std::uint64_t length = start.size();
    for (std::string_view chunk; !(chunk = response.next()).empty();) {
        body.write(chunk);
        length += chunk.size();
    }
    return length;
}

}  // namespace

TNMHTTP::TNMHTTP() : chores_(std::make_unique<FileChores>()) {}
TNMHTTP::~TNMHTTP() = default;

void TNMHTTP::setWait(EventWait* wait) { wait_ = wait; }
void TNMHTTP::setResolver(Resolver* resolver) { resolver_ = resolver; }
void TNMHTTP::setIdleTimeout(int ms) { idleTimeoutMs_ = ms; }

void TNMHTTP::Get(const std::string& url) {
    EventWait& wait = wait_ ? *wait_ : defaultWait();
    Resolver& resolver = resolver_ ? *resolver_ : systemResolver();
    throwIfCancelled(wait);
    lastStatus_ = 0;

    checkUrl(url);
    const UrlParts parts = splitUrl(url);
    Port = parts.port;
    const Peer peer = choosePeer(parts, Proxy, ProxyPort);

    const in_addr address = resolveWithin(wait, resolver, peer.host, TimeOut);
    UniqueFd sock = connectWithin(wait, address, peer.port, TimeOut);
    // From here on, the idle bound is the only limit: the client sets none of its own.
    sendRequest(wait, sock.get(), buildRequest(url, parts, !Proxy.empty()), idleTimeoutMs_);

    ResponseReader response(wait, sock.get(), idleTimeoutMs_);
    HeadReader head;
    receiveHead(response, head);
    BodyFile body = InputFileMode ? BodyFile(Body, wait, *chores_) : BodyFile();
    const std::uint64_t bodyLength = receiveBody(response, head.rest(), body);
    sock.reset();
    body.close(wait);
    // The body ends at the close, but one shorter than its head announced was cut off, not complete.
    if (const auto announced = head.bodyLength(); announced && bodyLength < *announced) {
        throw Failure("Connection closed before the response body ended");
    }

    lastStatus_ = head.status();
    raiseOutcome();
}

void TNMHTTP::raiseOutcome() {
    if (lastStatus_ < 299) {
        if (OnSuccess) OnSuccess(0);
    } else if (lastStatus_ > 399) {
        if (OnFailure) OnFailure(lastStatus_);
    }
}

}  // namespace vimbrel
