#include "http_client.h"

#include <unistd.h>

#include <algorithm>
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
#include "file_open.h"
#include "http_head.h"
#include "resolver.h"
#include "retry_eintr.h"
#include "system_texts.h"
#include "tcp_socket.h"
#include "unique_fd.h"
#include "url.h"

namespace vimbrel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxProxyHostLength = 127;
constexpr std::size_t kReadSize = 64 * 1024;
constexpr int kConnectCheckMs = 250;
constexpr int kBriefWaitMs = 2;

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
bool connectionMade(TcpSocket& sock) {
    switch (sock.connectState()) {
        case TcpSocket::Connect::Made: return true;
        case TcpSocket::Connect::InProgress: return false;
        case TcpSocket::Connect::Failed: break;
    }
    throw Failure("Connection Failed");
}

// A non-blocking connect, bounded by its own full `timeOutMs`. A port outside
// 0 to 65535 fails to connect, as port 0 does.
TcpSocket connectWithin(EventWait& wait, in_addr address, int port, int timeOutMs) {
    TcpSocket sock = TcpSocket::open();
    const auto started = sock.startConnect(address, static_cast<std::uint16_t>(port < 0 || port > 65535 ? 0 : port));
    if (started == TcpSocket::Connect::Made) return sock;
    if (started == TcpSocket::Connect::Failed) throw Failure("Connection Failed");
    // One to this machine is mostly made by now, though the call could not say
    // so (wine's always says it is in progress): asked first, it needs no wait.
    if (connectionMade(sock)) return sock;
    const auto deadline = deadlineIn(timeOutMs);
    do {
        // Cut into slices, the socket asked after each: WSAPoll before Windows 10
        // version 2004 never reports a connect that failed, SO_ERROR does.
        const auto slice = Clock::now() + std::chrono::milliseconds(kConnectCheckMs);
        const bool ready = waitFor(wait, sock.waitHandle(), POLLOUT, deadline ? std::min(*deadline, slice) : slice);
        if (!ready && deadline && Clock::now() >= *deadline) throw Failure("Connection Timed out");
    } while (!connectionMade(sock));
    return sock;
}

// Sends the whole request; `idleMs` without progress fails it.
void sendRequest(EventWait& wait, TcpSocket& sock, const std::string& request, int idleMs) {
    std::size_t sent = 0;
    while (sent < request.size()) {
        if (const auto n = sock.sendSome(request.data() + sent, request.size() - sent)) {
            sent += *n;
        } else if (!waitFor(wait, sock.waitHandle(), POLLOUT, deadlineIn(idleMs))) {
            throw Failure("Send Timed Out");
        }
    }
}

// The Body file, held exclusively from the moment the head has been read.
// Default-made, it takes the body and keeps none of it (InputFileMode off).
//
// The body is written over the last one from its start, and whatever of the
// last one lies beyond it is cut off whenever the exchange waits for more
// and at the end: what the file holds while anyone can look is the body so
// far, as if it had been emptied at the head, but a body that arrives faster
// than it is taken reuses the file's cached pages (emptying a megabyte
// first frees them all, and writing allocates them again: most of a fast
// Get's time).
class BodyFile {
public:
    BodyFile() = default;

    // Opened and held first, so a file someone else holds keeps its content.
    BodyFile(const std::string& path, FileChores& chores) : chores_(&chores) {
        const std::string cannotCreate = system_texts::cannotCreateFile(path);
        UniqueFd file = openExclusive(path);
        const std::optional<std::uint64_t> size = file ? fileLength(file.get()) : std::nullopt;
        if (!size) throw Failure(cannotCreate);
        file_ = std::move(file);
        fileLength_ = *size;
        cannotCreate_ = cannotCreate;
    }

    // Cuts off what is left of the last body. A cut before any byte of this
    // body stands for the emptying at the head, so it fails as a file that
    // cannot be created. The cut runs on `chores` when it is big.
    void settle(EventWait& wait) {
        if (!file_ || fileLength_ <= written_) return;
        if (!chores_->cutHeld(wait, file_.get(), written_))
            throw Failure(written_ == 0 ? cannotCreate_ : system_texts::streamWriteError());
        fileLength_ = written_;
    }

    bool settled() const { return fileLength_ <= written_; }

    void write(std::string_view data) {
        if (!file_) return;
        while (!data.empty()) {
            const ssize_t n = retryOnEintr([&] { return ::write(file_.get(), data.data(), data.size()); });
            if (n <= 0) throw Failure(system_texts::streamWriteError());
            data.remove_prefix(static_cast<std::size_t>(n));
            written_ += static_cast<std::uint64_t>(n);
            fileLength_ = std::max(fileLength_, written_);
        }
    }

    // Settled and closed, before the success event. The close waits for no
    // disk: the file was never emptied and then written (ext4 writes such a
    // file out when it is closed).
    void close(EventWait& wait) {
        if (!file_) return;
        settle(wait);
        if (file_.reset() != 0) throw Failure(system_texts::streamWriteError());
    }

    // For an exchange that failed: the file holds the body so far, as the
    // exchange leaves it; a failure of this cut leaves the first one to be told.
    void abandon(EventWait& wait) noexcept {
        try {
            settle(wait);
        } catch (...) {  // a cancelled host: the cut still runs on `chores`
        }
        file_.reset();
    }

private:
    UniqueFd file_;
    FileChores* chores_ = nullptr;
    std::uint64_t written_ = 0;     // bytes of this body
    std::uint64_t fileLength_ = 0;  // of the file: more than written_ while the last body's end is there
    std::string cannotCreate_;
};

// The response as it arrives, a chunk at a time; `idleMs` without a byte fails
// it. A wait that lasts longer than kBriefWaitMs settles the Body file first,
// so it holds what has arrived; a fast server's next bytes, mostly there
// within microseconds, cost no cut.
class ResponseReader {
public:
    ResponseReader(EventWait& wait, TcpSocket& sock, int idleMs) : wait_(wait), sock_(sock), idleMs_(idleMs) {}

    void setBody(BodyFile& body) { body_ = &body; }

    // The next chunk; empty once the server closed the connection.
    std::string_view next() {
        for (;;) {
            const auto n = sock_.receiveSome(buffer_, sizeof buffer_);
            if (n && *n > 0) {
                // A fast server may never leave the socket empty: keep the host alive anyway.
                wait_.pump();
                throwIfCancelled(wait_);
                return std::string_view(buffer_, *n);
            }
            if (n) return {};
            const auto deadline = deadlineIn(idleMs_);
            if (body_ && !body_->settled()) {
                const auto brief = Clock::now() + std::chrono::milliseconds(kBriefWaitMs);
                if (waitFor(wait_, sock_.waitHandle(), POLLIN, deadline ? std::min(*deadline, brief) : brief)) continue;
                body_->settle(wait_);
            }
            if (!waitFor(wait_, sock_.waitHandle(), POLLIN, deadline)) throw Failure("Receive Timed Out");
        }
    }

private:
    EventWait& wait_;
    TcpSocket& sock_;
    int idleMs_;
    BodyFile* body_ = nullptr;
    char buffer_[kReadSize];
};

// Reads until the head is complete. The first bytes after it are then in
// head.rest(), and the rest of the chunk read last is returned: the head
// reader is fed a piece at a time, so it copies little of a chunk that is
// mostly body.
std::string_view receiveHead(ResponseReader& response, HeadReader& head) {
    constexpr std::size_t kPiece = 4096;
    for (;;) {
        std::string_view chunk = response.next();
        if (chunk.empty()) throw Failure("Connection closed before the response header ended");
        while (!chunk.empty()) {
            const std::string_view piece = chunk.substr(0, kPiece);
            chunk.remove_prefix(piece.size());
            if (head.feed(piece.data(), piece.size())) return chunk;
        }
    }
}

// Writes `start`, `more` and what follows into `body`; returns the body's length. With
// `announced`, the body ends after that many bytes: a proxy asked to keep the
// connection alive leaves it open, so waiting for the close would never end.
// Without it, the body runs to the close.
std::uint64_t receiveBody(ResponseReader& response, std::string_view start, std::string_view more,
                          std::optional<std::uint64_t> announced, BodyFile& body) {
    std::uint64_t length = 0;
    auto take = [&](std::string_view chunk) {
        if (announced) {
            chunk = chunk.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), *announced - length)));
        }
        body.write(chunk);
        length += chunk.size();
    };
    take(start);
    take(more);
    while (!announced || length < *announced) {
        const std::string_view chunk = response.next();
        if (chunk.empty()) break;
        take(chunk);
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
    TcpSocket sock = connectWithin(wait, address, peer.port, TimeOut);
    // From here on, the idle bound is the only limit: the client sets none of its own.
    sendRequest(wait, sock, buildRequest(url, parts, !Proxy.empty()), idleTimeoutMs_);

    ResponseReader response(wait, sock, idleTimeoutMs_);
    HeadReader head;
    const std::string_view afterHead = receiveHead(response, head);  // in the reader's buffer until its next read
    BodyFile body = InputFileMode ? BodyFile(Body, *chores_) : BodyFile();
    response.setBody(body);
    const auto announced = head.bodyLength();
    std::uint64_t bodyLength = 0;
    try {
        bodyLength = receiveBody(response, head.rest(), afterHead, announced, body);
    } catch (...) {
        body.abandon(wait);
        throw;
    }
    sock.close();
    body.close(wait);
    // A body that closed shorter than its head announced was cut off, not complete.
    if (announced && bodyLength < *announced) {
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
