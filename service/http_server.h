#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vimbrel::service {

struct HttpRequest {
    std::string method;
    std::string target;  // exactly as on the request line, spaces included
    unsigned version = 11;  // 10 or 11
    std::string peer;       // "address:port"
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
    std::chrono::milliseconds stopGrace{5000};       // for requests in progress when stopping
    std::size_t maxConnections = 1000;               // more are closed at once
    std::size_t maxRequestsPerConnection = 100;
    unsigned workerThreads = 4;                      // run the handler; network I/O has its own thread
};

// An HTTP/1.0 and 1.1 server on Boost.Beast. One thread does all network
// I/O without blocking, so slow or idle clients cost a socket each and
// nothing more; the handler runs on a pool of worker threads. Requests the
// quick handler can answer without waiting are answered on the I/O thread
// instead, which spares two thread switches per request. HTTP/1.0
// connections are closed after each answer, as such clients read the body
// until the connection closes. The request line is read leniently: the
// target is everything between the method and the version, so a target with
// raw spaces reaches the handler as sent.
class HttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    using Logger = std::function<void(const std::string& line)>;
    // The answer if it can be given at once, without blocking; otherwise
    // nothing, and the handler answers on a worker.
    using QuickHandler = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

    HttpServer(Handler handler, Logger logger, ServerLimits limits = {});
    ~HttpServer();  // stops
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens; returns the port bound (useful with port 0). Throws Failure.
    std::uint16_t listen(const std::string& address, std::uint16_t port);
    void answerAtOnceWith(QuickHandler quick);  // before start()
    void start();
    // Stops accepting, lets requests in progress finish (up to stopGrace),
    // drops idle connections and joins every thread. Safe to call more than once.
    void stop();

    std::size_t openConnections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One log line: time, peer, method, target, version, status, bytes, duration.
// Control and non-ASCII bytes of the target are written as \xNN.
std::string formatLogLine(const HttpRequest& request, int status, std::size_t bytes,
                          std::chrono::steady_clock::duration elapsed);

}  // namespace vimbrel::service
