#include "http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "failure.h"
#include "http_head.h"
#include "resolver.h"
#include "unique_fd.h"
#include "url.h"

namespace vimbrel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxProxyHostLength = 127;
constexpr std::size_t kReadSize = 64 * 1024;

[[noreturn]] void failWithErrno(int err) {
    throw Failure(std::to_string(err) + ":" + std::strerror(err));
}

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
    switch (wait.waitFd(fd, events, timeoutMs)) {
        case WaitEnd::Ready: return true;
        case WaitEnd::TimedOut: return false;
        case WaitEnd::Cancelled: throw Cancelled();
    }
    return false;
}

bool hasLineBreakOrNul(const std::string& text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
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

// Runs `call` on a worker thread and waits for it through `wait`, so the host's
// events go on: file-system calls on a big file can take long (see BodyFile).
// A cancelled wait leaves as Cancelled while the worker finishes on its own, so
// `call` must own what it uses. Without a worker it runs here.
int callOffThread(EventWait& wait, const std::function<int()>& call) {
    struct Outcome {
        UniqueFd done;  // eventfd, readable once the call returned
        std::atomic<bool> finished{false};
        int result = 0;
    };
    auto outcome = std::make_shared<Outcome>();
    outcome->done = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!outcome->done) return call();
    try {
        std::thread([outcome, call] {
            outcome->result = call();
            outcome->finished.store(true, std::memory_order_release);
            const std::uint64_t one = 1;
            ssize_t ignored = ::write(outcome->done.get(), &one, sizeof one);
            (void)ignored;
        }).detach();
    } catch (const std::system_error&) {
        return call();
    }
    while (!outcome->finished.load(std::memory_order_acquire)) {
        if (wait.waitFd(outcome->done.get(), POLLIN, -1) == WaitEnd::Cancelled) throw Cancelled();
    }
    return outcome->result;
}

// The Body file, held exclusively from the moment the head has been read.
// Default-made, it takes the body and keeps none of it (InputFileMode off).
class BodyFile {
public:
    // Emptying the file and closing it run off the host's thread: emptying a big
    // file waits for whatever of it is still being written out, and a file
    // system may write the whole file out when it is closed (ext4 does for one
    // that was emptied before it was written). With a big body either takes long.
    BodyFile() = default;
    BodyFile(const std::string& path, EventWait& wait) {
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
        // Lock before emptying, so a file someone else holds keeps its content.
        const int copy = fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 ? ::dup(fd.get()) : -1;
        const auto empty = [copy] {
            const int rc = ::ftruncate(copy, 0);
            ::close(copy);
            return rc;
        };
        if (copy < 0 || callOffThread(wait, empty) != 0) throw Failure("ファイル " + path + " を作成できません");
        fd_ = std::move(fd);
    }

    void write(const char* data, std::size_t size) {
        if (!fd_) return;
        while (size > 0) {
            ssize_t n = ::write(fd_.get(), data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw Failure("ストリームへの書き込みエラー");
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }

    void close(EventWait& wait) {
        if (!fd_) return;
        const int fd = fd_.release();
        if (callOffThread(wait, [fd] { return ::close(fd); }) != 0) throw Failure("ストリームへの書き込みエラー");
    }

private:
    UniqueFd fd_;
};

}  // namespace

TNMHTTP::TNMHTTP() = default;
TNMHTTP::~TNMHTTP() = default;

void TNMHTTP::setWait(EventWait* wait) { wait_ = wait; }
void TNMHTTP::setResolver(Resolver* resolver) { resolver_ = resolver; }
void TNMHTTP::setIdleTimeout(int ms) { idleTimeoutMs_ = ms; }

void TNMHTTP::Get(const std::string& url) {
    EventWait& wait = wait_ ? *wait_ : defaultWait();
    Resolver& resolver = resolver_ ? *resolver_ : systemResolver();
    if (wait.cancelled()) throw Cancelled();
    lastStatus_ = 0;

    // Typed text goes onto the request line unescaped; a line break or NUL
    // would let it add lines of its own, so such a URL is never sent.
    if (hasLineBreakOrNul(url)) throw Failure("URL contains a CR, LF or NUL character");

    const UrlParts parts = splitUrl(url);
    Port = parts.port;
    const bool viaProxy = !Proxy.empty();
    if (viaProxy && Proxy.size() > kMaxProxyHostLength) {
        throw Failure("Proxy host name longer than " + std::to_string(kMaxProxyHostLength) + " characters");
    }
    const std::string& connectHost = viaProxy ? Proxy : parts.host;
    int connectPort = viaProxy ? ProxyPort : parts.port;
    if (connectPort < 0 || connectPort > 65535) connectPort = 0;  // fails to connect, as port 0 does

    // Name lookup, bounded by TimeOut.
    in_addr address{};
    if (!parseDottedIpv4(connectHost, address)) {
        if (connectHost.empty()) throw Failure("Null Remote Address");
        std::shared_ptr<ResolveState> lookup = resolver.start(connectHost);
        const auto deadline = deadlineIn(TimeOut);
        std::optional<std::vector<in_addr>> answer;
        while (!(answer = lookup->answer())) {
            if (!waitFor(wait, lookup->fd(), POLLIN, deadline)) throw Failure("Host Lookup Timed Out");
        }
        if (answer->empty()) throw Failure("Null Remote Address");
        address = answer->front();
    }

    // Non-blocking connect, bounded by its own full TimeOut.
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock) failWithErrno(errno);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(connectPort));
    peer.sin_addr = address;
    if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS) failWithErrno(errno);
        const auto deadline = deadlineIn(TimeOut);
        for (;;) {
            if (!waitFor(wait, sock.get(), POLLOUT, deadline)) throw Failure("Connection Timed out");
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) failWithErrno(errno);
            if (err != 0) throw Failure("Connection Failed");
            sockaddr_in connected{};
            socklen_t connectedLen = sizeof connected;
            if (::getpeername(sock.get(), reinterpret_cast<sockaddr*>(&connected), &connectedLen) == 0) break;
            if (errno != ENOTCONN) failWithErrno(errno);
        }
    }

    // From here on, the idle bound is the only limit: the client sets none of its own.
    const std::string request = buildRequest(url, parts, viaProxy);
    std::size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = ::send(sock.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(wait, sock.get(), POLLOUT, deadlineIn(idleTimeoutMs_))) throw Failure("Send Timed Out");
        } else if (n < 0 && errno != EINTR) {
            failWithErrno(errno);
        }
    }

    HeadReader head;
    std::optional<BodyFile> body;
    std::uint64_t bodyBytes = 0;
    char buffer[kReadSize];
    for (;;) {
        ssize_t n = ::recv(sock.get(), buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) failWithErrno(errno);
            if (!waitFor(wait, sock.get(), POLLIN, deadlineIn(idleTimeoutMs_))) throw Failure("Receive Timed Out");
            continue;
        }
        if (n == 0) break;
        // A fast server may never leave the socket empty: keep the host alive anyway.
        wait.pump();
        if (wait.cancelled()) throw Cancelled();
        if (!body) {
            if (!head.feed(buffer, static_cast<std::size_t>(n))) continue;
            if (InputFileMode) {
                body.emplace(Body, wait);
            } else {
                body.emplace();
            }
            body->write(head.rest().data(), head.rest().size());
            bodyBytes += head.rest().size();
        } else {
            body->write(buffer, static_cast<std::size_t>(n));
            bodyBytes += static_cast<std::uint64_t>(n);
        }
    }
    if (!body) throw Failure("Connection closed before the response header ended");
    sock.reset();
    body->close(wait);
    // The body ends at the close, but one shorter than its head announced was cut off, not complete.
    if (const auto announced = head.bodyLength(); announced && bodyBytes < *announced) {
        throw Failure("Connection closed before the response body ended");
    }

    lastStatus_ = head.status();
    if (lastStatus_ < 299) {
        if (OnSuccess) OnSuccess(0);
    } else if (lastStatus_ > 399) {
        if (OnFailure) OnFailure(lastStatus_);
    }
}

}  // namespace vimbrel
