#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "service/http_message.h"
#include "service/trusted_fronts.h"

namespace vimbrel::service {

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
    unsigned workerThreads = 4;                      // run the work a site hands back; network I/O has threads of its own
    unsigned ioThreads = 0;                          // for network I/O and routing; 0: one per usable core
    // Peers whose X-Forwarded-For names the client. Their connections are not
    // counted for their address; each request of theirs in progress counts for
    // the client it forwards for instead (a front holds one connection per
    // request in progress), up to maxConnectionsPerClient.
    TrustedFronts trustedFronts;
};

// An HTTP/1.0 and 1.1 server on Boost.Beast. A few threads (one per usable
// core by default) do all network I/O without blocking, so slow or idle
// clients cost a socket each and nothing more. The site routes each request
// on an I/O thread; what it cannot answer at once it hands back as work,
// which runs on a pool of worker threads, so that the answers known at once
// spare two thread switches each. HTTP/1.0 connections are closed after each
// answer, as such clients read the body until the connection closes.
//
// Connections are shared fairly (see ConnectionBook). Every answer carries a
// Date field. A stop answers every request already received, whatever the
// server had read of it, and closes the connections that wait for one.
class HttpServer final : public SiteServer {
public:
    using Logger = std::function<void(const std::string& line)>;

    explicit HttpServer(Logger logger, ServerLimits limits = {});
    ~HttpServer();  // stops
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens; returns the port bound (useful with port 0). Throws Failure.
    std::uint16_t listen(const std::string& address, std::uint16_t port);
    void serve(HttpSite site) override;  // before start()
    // The request log's lines go here instead of to the logger. Before start().
    void logRequestsWith(Logger requests);
    void start();
    // Stops accepting, answers every request received (within stopGrace),
    // closes the connections waiting for a request at once and joins every
    // thread. Safe to call more than once.
    void stop();
    bool stopping() const override;  // true from the call of stop() on

    std::size_t openConnections() const;
    ConnectionCounts connectionCounts() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vimbrel::service
