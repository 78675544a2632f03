#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// What the HTTP server and the site it serves say to each other, apart from
// the server itself: the service's request handling builds without it.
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

// The work a request takes that may block (resolving, drawing, waiting for
// another request's drawing): run on one of the server's workers.
using HttpWork = std::function<HttpResponse()>;
// A request once routed: its answer, known at once, or the work that makes it.
using Routed = std::variant<HttpResponse, HttpWork>;

// What a site gives the server that serves it. Every function may run on
// several threads at once.
struct HttpSite {
    // Routes a request on an I/O thread, without blocking.
    std::function<Routed(const HttpRequest&)> route;
    // The answer to a request refused before it was routed (a request line
    // too long, a malformed head, a client over its cap); `target` is as much
    // of the request target as came, empty when none did. Nothing: the
    // server's own plain-text answer.
    std::function<std::optional<HttpResponse>(int status, const std::string& why, const std::string& target)> refusal{};
    // Told of every request logged: the time is from the whole head to the
    // answer handed to the system.
    std::function<void(const HttpRequest&, int status, std::chrono::steady_clock::duration)> observe{};
};

struct ConnectionCounts {
    std::size_t open = 0;
    std::uint64_t refusedPerClient = 0;  // over the cap of connections per client
    std::uint64_t refusedFull = 0;       // full, and none waiting for a request head
    std::uint64_t closedForRoom = 0;     // waiting for a request head, closed to make room
};

// The server as a site sees it: what the site hands it, and what the site
// reads back for its health and metrics answers.
class SiteServer {
public:
    virtual void serve(HttpSite site) = 0;  // before the server starts
    virtual ConnectionCounts connectionCounts() const = 0;
    virtual bool stopping() const = 0;

protected:
    ~SiteServer() = default;
};

}  // namespace vimbrel::service
