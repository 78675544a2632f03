#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "service/trusted_fronts.h"

namespace vimbrel::service {

struct HttpRequest {
    std::string method;
    std::string target;  // exactly as on the request line, spaces included
    unsigned version = 11;  // 10 or 11
    std::string peer;       // "address:port"
    std::string referer{};  // header values, for the request log; empty when not sent
    std::string userAgent{};
    // The client's address: the peer's, or for a request from a trusted front
    // the client it forwards for. Empty when the request came from no client.
    std::string client{};
    std::string ifNoneMatch{};      // every If-None-Match field, joined by ", "
    std::string ifModifiedSince{};  // empty when not sent
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct ServerLimits {
    std::size_t maxHeadBytes = 8192;                 // request line and header fields together
    std::chrono::milliseconds headTimeout{10000};    // to receive a whole request head, idle time included
    std::chrono::milliseconds writeTimeout{10000};   // to send a whole response
    std::chrono::milliseconds stopGrace{10000};      // for the requests received before a stop to be answered
    // When full, the connection waiting longest for a request head is closed
    // to make room; with none waiting, a new one is refused with a 503.
    std::size_t maxConnections = 1000;
    std::size_t maxConnectionsPerClient = 64;        // from one address; more are refused with a 503
    // nginx's keepalive_requests. A reconnect's first request waits for the accept;
    // at 100 every hundredth request would reconnect and set the p99 with many connections.
    std::size_t maxRequestsPerConnection = 1000;
    unsigned workerThreads = 4;                      // run the handler; network I/O has threads of its own
    unsigned ioThreads = 0;                          // for network I/O and quick answers; 0: one per core
    // Peers whose X-Forwarded-For names the client. Their connections are not
    // counted for their address; each request of theirs in progress counts for
    // the client it forwards for instead (a front holds one connection per
    // request in progress), up to maxConnectionsPerClient.
    TrustedFronts trustedFronts;
};

// An HTTP/1.0 and 1.1 server on Boost.Beast. A few threads (one per core by
// default) do all network I/O without blocking, so slow or idle clients cost
// a socket each and nothing more; the handler runs on a pool of worker
// threads. Requests the quick handler can answer without waiting are
// answered on the I/O threads instead, which spares two thread switches per
// request; both handlers may run on several threads at once. HTTP/1.0
// connections are closed after each answer, as such clients read the body
// until the connection closes. The request line is read leniently: the
// target is everything between the method and the version, so a target with
// raw spaces reaches the handler as sent.
//
// Connections are shared fairly: one address may hold only so many (a
// connection whose answer is sent and which is closing does not count; a
// trusted front's requests count for the clients they are for), and a
// server full of connections that have not sent a whole request head makes
// room for a new one by closing the one that has waited longest. Every
// answer carries a Date field. A stop
// answers every request already received, whatever the server had read of
// it, and closes the connections that wait for one.
class HttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    using Logger = std::function<void(const std::string& line)>;
    // The answer if it can be given at once, without blocking; otherwise
    // nothing, and the handler answers on a worker.
    using QuickHandler = std::function<std::optional<HttpResponse>(const HttpRequest&)>;
    // Told of every request logged, on an I/O thread: the time is from the
    // whole head to the answer handed to the system.
    using Observer = std::function<void(const HttpRequest&, int status, std::chrono::steady_clock::duration)>;
    // The answer to a request refused before the handler saw it (a request
    // line too long, a malformed head, a client over its cap); `target` is as
    // much of the request target as came, empty when none did. Nothing: the
    // server's own plain-text answer.
    using ErrorAnswer =
        std::function<std::optional<HttpResponse>(int status, const std::string& why, const std::string& target)>;

    HttpServer(Handler handler, Logger logger, ServerLimits limits = {});
    ~HttpServer();  // stops
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens; returns the port bound (useful with port 0). Throws Failure.
    std::uint16_t listen(const std::string& address, std::uint16_t port);
    void answerAtOnceWith(QuickHandler quick);  // before start()
    void observeWith(Observer observer);        // before start()
    void answerErrorsWith(ErrorAnswer errors);  // before start(); otherwise plain text
    // The request log's lines go here instead of to the logger. Before start().
    void logRequestsWith(Logger requests);
    void start();
    // Stops accepting, answers every request received (within stopGrace),
    // closes the connections waiting for a request at once and joins every
    // thread. Safe to call more than once.
    void stop();
    bool stopping() const;  // true from the call of stop() on

    struct ConnectionCounts {
        std::size_t open = 0;
        std::uint64_t refusedPerClient = 0;  // over maxConnectionsPerClient
        std::uint64_t refusedFull = 0;       // full, and none waiting for a request head
        std::uint64_t closedForRoom = 0;     // waiting for a request head, closed to make room
    };
    std::size_t openConnections() const;
    ConnectionCounts connectionCounts() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct LogEntry {
    std::string client;       // the address alone
    std::string requestLine;  // as received; empty when none came
    int status = 0;
    std::size_t bytes = 0;    // of the body sent
    std::string referer, userAgent;
    std::time_t when = 0;
};

// One line of the request log in the Combined Log Format:
//   127.0.0.1 - - [16/Dec/2026:19:55:44 +0000] "GET / HTTP/1.1" 200 512 "-" "curl/7.88.1"
// In the quoted fields '"' and '\' are escaped with a backslash, control and
// non-ASCII bytes written as \xNN; a missing field or a body of 0 bytes is "-".
std::string formatLogLine(const LogEntry& entry);

}  // namespace vimbrel::service
