#include "service/http_server.h"

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/failure.h"
#include "platform/usable_cpus.h"
#include "service/access_log.h"
#include "service/connection_book.h"
#include "service/http_caching.h"
#include "service/http_head.h"

namespace vimbrel::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using beast::error_code;

namespace {

std::string reasonOf(int status) {
    return std::string(http::obsolete_reason(static_cast<http::status>(status)));
}

std::string peerText(const tcp::endpoint& e) {
    return e.address().to_string() + ":" + std::to_string(e.port());
}

// The address a client is counted by: an IPv4 client of an IPv6 socket
// is the IPv4 address it maps.
asio::ip::address clientOf(const tcp::endpoint& remote) {
    const auto& a = remote.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a;
}

IpAddress ipOf(const asio::ip::address& a) {
    IpAddress out;
    if (a.is_v4()) {
        auto b = a.to_v4().to_bytes();
        std::copy(b.begin(), b.end(), out.bytes.begin());
    } else {
        out.v6 = true;
        auto b = a.to_v6().to_bytes();
        std::copy(b.begin(), b.end(), out.bytes.begin());
    }
    return out;
}

asio::ip::address addressOf(const IpAddress& a) {
    if (!a.v6) return asio::ip::address_v4({a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]});
    return asio::ip::address_v6(a.bytes);
}

// Shut the sending side, then read and drop what the client still sends
// for a moment, so that closing does not reset the connection under a
// response it has not read yet.
awaitable<void> lingeringClose(beast::tcp_stream& stream) {
    error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(std::chrono::seconds(2));
    char scratch[4096];
    std::size_t total = 0;
    while (!ec && total < 256 * 1024) {
        std::size_t n = co_await stream.async_read_some(asio::buffer(scratch), asio::redirect_error(use_awaitable, ec));
        total += n;
    }
    stream.socket().close(ec);
}

}  // namespace

// Network I/O runs on a few threads (one per usable core unless told
// otherwise), each with an I/O context of its own, as nginx's workers each
// have their own event loop: threads sharing one context take turns at one
// queue and one epoll, which shows as a long latency tail with many
// connections. The acceptor hands new connections to the contexts in turn,
// and a connection stays on its context, so its steps never overlap. The
// book of connections is shared by all of them; one connection acts on
// another only by posting to the other's context.
struct HttpServer::Impl {
    HttpSite site;
    Logger logger;
    Logger requestLogger;  // empty: the request log goes to the logger
    ServerLimits limits;

    // One open connection. The book holds it while it waits for a request
    // head, and what is posted to its context holds it until it has run.
    struct Connection final : ConnectionBook::Waiter, std::enable_shared_from_this<Connection> {
        Connection(Impl& s, tcp::socket socket, std::unique_ptr<ConnectionBook::Place> p, std::string pe)
            : server(s), stream(std::move(socket)), place(std::move(p)), peer(std::move(pe)) {}

        // Under the book's lock, which holds this connection while it waits.
        void endWait(bool forRoom) override {
            if (forRoom) server.log("closed an idle connection from " + peer + " to make room");
            asio::post(stream.get_executor(), [c = shared_from_this()] {
                if (c->reading) c->stream.cancel();
            });
        }

        Impl& server;
        beast::tcp_stream stream;
        const std::unique_ptr<ConnectionBook::Place> place;
        const std::string peer;
        bool reading = false;  // for a request head; on its own context only
    };

    // Declared before the I/O contexts: the sessions they still hold when
    // they are dropped let go of their places here.
    ConnectionBook book;
    std::atomic<std::size_t> refusing{0};  // refusals still being sent

    // One context per I/O thread, each kept running while it has no
    // connection. Both are dropped explicitly in stop(), so that the
    // coroutines of open connections end while everything they use is still
    // there.
    using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<WorkGuard> keepRunning;
    std::size_t nextContext = 0;            // the acceptor's own
    std::optional<tcp::acceptor> acceptor;  // on the first context
    asio::thread_pool workers;
    std::vector<std::thread> ioThreads;
    std::atomic<bool> stopping{false};
    std::mutex stopMutex;
    bool started = false, stopped = false;

    static unsigned ioThreadCount(unsigned asked) {
        // The CPUs this process may use, not the machine's: under a narrower
        // affinity or a CPU quota, more threads would only take turns.
        return asked ? asked : usablecpus::count();
    }

    Impl(Logger l, ServerLimits lim)
        : logger(std::move(l)),
          limits(lim),
          book(lim.maxConnections, lim.maxConnectionsPerClient),
          contexts(makeContexts(ioThreadCount(lim.ioThreads))),
          acceptor(std::in_place, contexts.front()->get_executor()),
          workers(std::max(1u, lim.workerThreads)) {
        for (auto& context : contexts) keepRunning.emplace_back(context->get_executor());
    }

    static std::vector<std::unique_ptr<asio::io_context>> makeContexts(unsigned count) {
        std::vector<std::unique_ptr<asio::io_context>> out;
        for (unsigned i = 0; i < count; ++i) out.push_back(std::make_unique<asio::io_context>(1));
        return out;
    }

    // The context for the next connection; on the acceptor's context only.
    asio::io_context& takeContext() {
        asio::io_context& context = *contexts[nextContext];
        nextContext = (nextContext + 1) % contexts.size();
        return context;
    }

    void log(const std::string& line) {
        if (logger) logger(line);
    }

    // --- Connections -------------------------------------------------------------------------

    bool isTrustedFront(const asio::ip::address& peer) const {
        return !limits.trustedFronts.empty() && limits.trustedFronts.contains(ipOf(peer));
    }

    // The client a request is counted and logged by.
    asio::ip::address requestClient(const asio::ip::address& peer, const ParsedHead& head) const {
        if (limits.trustedFronts.empty()) return peer;
        return addressOf(limits.trustedFronts.clientOf(ipOf(peer), head.forwardedFor));
    }

    // On the acceptor's context; the socket is on its own connection's context.
    // A connection is listed as waiting from its admission, so that the
    // longest waiting is the one accepted first even when another context
    // starts its session sooner.
    void admit(tcp::socket socket) {
        error_code ec;
        auto remote = socket.remote_endpoint(ec);
        if (ec) return;  // gone already
        auto client = clientOf(remote);
        ConnectionBook::Admission admission = book.admit(client, !isTrustedFront(client));
        switch (admission.refusal) {
            case ConnectionBook::Refusal::None: {
                auto executor = socket.get_executor();
                auto connection = std::make_shared<Connection>(*this, std::move(socket), std::move(admission.place),
                                                               peerText(remote));
                connection->place->startWaiting(connection);
                asio::co_spawn(executor, session(std::move(connection)), asio::detached);
                return;
            }
            case ConnectionBook::Refusal::PerClient:
                log("refused a connection from " + client.to_string() + ": " +
                    std::to_string(limits.maxConnectionsPerClient) + " connections from this address are open");
                refuse(std::move(socket), "too many connections from your address");
                return;
            case ConnectionBook::Refusal::Full:
                log("refused a connection from " + client.to_string() + ": " + std::to_string(limits.maxConnections) +
                    " connections are open and none waits for a request");
                refuse(std::move(socket), "the server is busy; try again");
                return;
        }
    }

    // A 503 before closing, while few are being sent; beyond that the
    // connection is just closed, so that refusals cannot pile up.
    void refuse(tcp::socket socket, std::string why) {
        if (refusing >= 32) return;  // the socket closes here
        ++refusing;
        auto executor = socket.get_executor();
        asio::co_spawn(executor, sendRefusal(std::move(socket), std::move(why)), asio::detached);
    }

    awaitable<void> sendRefusal(tcp::socket socket, std::string why) {
        struct Count {
            std::atomic<std::size_t>& n;
            ~Count() { --n; }
        } count{refusing};
        beast::tcp_stream stream(std::move(socket));
        co_await send(stream, errorResponse(503, why), 11, false, false);
        co_await lingeringClose(stream);
    }

    // --- Requests ----------------------------------------------------------------------------

    static HttpResponse internalError() { return {500, "text/plain; charset=utf-8", "internal error\n", {}}; }

    // A site that fails is logged and answered with a 500; the server goes on.
    Routed routed(const HttpRequest& request) {
        try {
            return site.route(request);
        } catch (const std::exception& e) {
            log(std::string("handler failed: ") + e.what());
        }
        return internalError();
    }

    static awaitable<HttpResponse> runWork(Impl* self, HttpWork work) {
        try {
            co_return work();
        } catch (const std::exception& e) {
            self->log(std::string("handler failed: ") + e.what());
        }
        co_return internalError();
    }

    // The body is moved into the message, not copied: `r` keeps its status and fields.
    awaitable<std::size_t> send(beast::tcp_stream& stream, HttpResponse r, unsigned version, bool keepAlive, bool head) {
        http::response<http::string_body> res{static_cast<http::status>(r.status), version};
        res.set(http::field::server, "vimbrel-service");
        res.set(http::field::date, secondTexts(std::time(nullptr)).date);
        // A 304 has no body of its own, and its length would be the full answer's.
        const bool bodiless = r.status == 304 || r.status == 204;
        if (!bodiless) res.set(http::field::content_type, r.contentType);
        for (const auto& [k, v] : r.headers) res.set(k, v);
        res.keep_alive(keepAlive);
        if (!keepAlive) res.set(http::field::connection, "close");
        const std::size_t size = r.body.size();
        if (!bodiless) res.content_length(size);
        if (!head && !bodiless) res.body() = std::move(r.body);
        error_code ec;
        stream.expires_after(limits.writeTimeout);
        if (head) {
            http::response_serializer<http::string_body> sr{res};
            co_await http::async_write_header(stream, sr, asio::redirect_error(use_awaitable, ec));
        } else {
            co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
        }
        co_return ec || head || bodiless ? 0 : size;
    }

    HttpResponse errorResponse(int status, const std::string& why, const std::string& target = {}) {
        if (site.refusal) {
            try {
                if (auto answer = site.refusal(status, why, target)) return std::move(*answer);
            } catch (const std::exception& e) {
                log(std::string("error answer failed: ") + e.what());
            }
        }
        return {status, "text/plain; charset=utf-8", std::to_string(status) + " " + reasonOf(status) + ": " + why + "\n", {}};
    }

    void logRequest(const std::string& client, const std::string& line, const HttpRequest& request, int status,
                    std::size_t bytes, std::chrono::steady_clock::duration elapsed) {
        std::string entry = formatLogLine({client, line, status, bytes, request.referer, request.userAgent, std::time(nullptr)});
        if (requestLogger)
            requestLogger(entry);
        else
            log(entry);
        if (site.observe) site.observe(request, status, elapsed);
    }

    // While stopping: the head the client has sent already, without waiting
    // for more; an error when no whole head has come.
    error_code takeArrivedHead(Connection& c, std::string& buffer, std::size_t& headSize) {
        error_code ec;
        for (;;) {
            if (auto end = headEnd(buffer); end && *end <= limits.maxHeadBytes) {
                headSize = *end;
                return {};
            }
            std::size_t ready = c.stream.socket().available(ec);
            if (ec || ready == 0 || buffer.size() >= limits.maxHeadBytes) return asio::error::operation_aborted;
            std::size_t old = buffer.size(), take = std::min(ready, limits.maxHeadBytes - old);
            buffer.resize(old + take);
            std::size_t got = c.stream.socket().read_some(asio::buffer(buffer.data() + old, take), ec);
            buffer.resize(old + got);
            if (ec) return ec;
        }
    }

    // The next request head into `buffer`; operation_aborted when the
    // connection is to close without a word: closed to make room, or no whole
    // head has come by the stop.
    awaitable<error_code> receiveHead(Connection& c, std::string& buffer, std::size_t& headSize) {
        if (!c.place->startWaiting(c.shared_from_this()))
            co_return c.place->leaving() ? asio::error::operation_aborted : takeArrivedHead(c, buffer, headSize);
        c.stream.expires_after(limits.headTimeout);
        error_code ec;
        c.reading = true;
        headSize = co_await asio::async_read_until(c.stream, asio::dynamic_buffer(buffer, limits.maxHeadBytes), "\r\n\r\n",
                                                   asio::redirect_error(use_awaitable, ec));
        c.reading = false;
        c.place->stopWaiting();
        if (ec == asio::error::operation_aborted && !c.place->leaving() && stopping)
            co_return takeArrivedHead(c, buffer, headSize);
        co_return ec;
    }

    // The request's answer: a trusted front's client over its cap
    // (`overCap`) is refused here, and the front's connection kept.
    awaitable<HttpResponse> answerRequest(const ParsedHead& parsed, bool overCap, const asio::ip::address& client) {
        if (overCap) {
            log("refused a request from " + client.to_string() + ": " + std::to_string(limits.maxConnectionsPerClient) +
                " of its requests are in progress");
            co_return errorResponse(503, "too many connections from your address", parsed.request.target);
        }
        Routed r = routed(parsed.request);
        if (auto* answer = std::get_if<HttpResponse>(&r)) co_return std::move(*answer);
        co_return co_await asio::co_spawn(workers, runWork(this, std::get<HttpWork>(std::move(r))), use_awaitable);
    }

    // A connection's end after a refused head: the answer, the log line, and
    // a lingering close.
    awaitable<void> refuseHead(Connection& c, const std::string& peer, const std::string& line, const HttpRequest& request,
                               int status, const std::string& why, const std::string& target,
                               std::chrono::steady_clock::time_point started) {
        std::size_t sent =
            co_await send(c.stream, errorResponse(status, why, target), request.version ? request.version : 11, false, false);
        logRequest(peer, line, request, status, sent, std::chrono::steady_clock::now() - started);
        c.place->release();
        co_await lingeringClose(c.stream);
    }

    awaitable<void> session(std::shared_ptr<Connection> connection) {
        error_code ec;
        Connection& self = *connection;
        const ConnectionBook::Place& place = *self.place;
        const std::string& peer = self.peer;
        const std::string peerText = place.client().to_string();
        const bool viaFront = isTrustedFront(place.client());
        beast::tcp_stream& stream = self.stream;
        std::string buffer;  // received, not yet used

        for (std::size_t served = 0;; ++served) {
            const auto waitStarted = std::chrono::steady_clock::now();
            std::size_t headSize = 0;
            ec = co_await receiveHead(self, buffer, headSize);

            if (ec) {
                HttpRequest request;
                request.peer = peer;
                if (ec == asio::error::not_found) {
                    // The head filled the whole allowance without ending.
                    bool lineDone = buffer.find("\r\n") != std::string::npos;
                    std::string line = buffer.substr(0, std::min<std::size_t>(buffer.find_first_of("\r\n"), 80));
                    co_await refuseHead(self, peerText, line, request, lineDone ? 431 : 414,
                                        lineDone ? "request header too large" : "request line too long",
                                        targetSoFar(buffer), waitStarted);
                } else if (ec == beast::error::timeout && (!buffer.empty() || served == 0)) {
                    // Not answered: the connection is closed. Logged as nginx does, with no request line.
                    logRequest(peerText, "", request, 408, 0, std::chrono::steady_clock::now() - waitStarted);
                }
                // Otherwise the client closed, an idle kept-alive connection
                // timed out, or it was closed to make room or by the stop.
                co_return;
            }

            const auto started = std::chrono::steady_clock::now();
            ParsedHead parsed = parseHead(std::string_view(buffer).substr(0, headSize), limits.maxHeadBytes);
            parsed.request.peer = peer;
            if (parsed.error) {
                co_await refuseHead(self, peerText, parsed.line, parsed.request, parsed.error, parsed.why,
                                    targetSoFar(buffer), started);
                co_return;
            }
            buffer.erase(0, headSize);
            const asio::ip::address client = viaFront ? requestClient(place.client(), parsed) : place.client();
            parsed.request.client = viaFront ? client.to_string() : peerText;

            bool keepAlive = parsed.keepAlive && served + 1 < limits.maxRequestsPerConnection;
            // Holds the forwarded client's count until the answer is sent.
            ConnectionBook::Forwarded forwarded;
            if (viaFront) forwarded = book.takeForwarded(client);
            HttpResponse response = co_await answerRequest(parsed, viaFront && !forwarded, client);
            // Once stopping, or closed to make room when its head was in already, this answer is the last.
            keepAlive = keepAlive && !stopping && !place.leaving();
            const int status = response.status;
            std::size_t sent = co_await send(stream, std::move(response), parsed.request.version, keepAlive,
                                             parsed.request.method == "HEAD");
            forwarded = {};
            logRequest(parsed.request.client, parsed.line, parsed.request, status, sent,
                       std::chrono::steady_clock::now() - started);
            if (!keepAlive) {
                self.place->release();
                co_await lingeringClose(stream);
                co_return;
            }
        }
    }

    awaitable<void> acceptLoop() {
        for (;;) {
            error_code ec;
            tcp::socket socket =
                co_await acceptor->async_accept(takeContext(), asio::redirect_error(use_awaitable, ec));
            if (ec) {
                if (!acceptor->is_open() || stopping) co_return;
                if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
                    // Out of file descriptors: wait a little instead of spinning.
                    asio::steady_timer pause(acceptor->get_executor(), std::chrono::milliseconds(100));
                    co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
                }
                continue;
            }
            admit(std::move(socket));
        }
    }

    // On the acceptor's context, once stop() is called: the connections the
    // system has accepted already are taken and answered like the others, the
    // listening socket is closed, and every connection waiting for a request
    // head stops waiting (receiveHead then takes what has come).
    void beginStop() {
        error_code ec;
        acceptor->non_blocking(true, ec);
        while (!ec) {
            tcp::socket socket(takeContext());
            acceptor->accept(socket, ec);
            if (!ec) admit(std::move(socket));
        }
        acceptor->close(ec);
        book.beginStop();
    }
};

HttpServer::HttpServer(Logger logger, ServerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(logger), limits)) {}

HttpServer::~HttpServer() {
    stop();
}

std::uint16_t HttpServer::listen(const std::string& address, std::uint16_t port) {
    error_code ec;
    auto addr = asio::ip::make_address(address, ec);
    if (ec) throw Failure("cannot listen on \"" + address + "\": not an IP address");
    tcp::endpoint endpoint(addr, port);
    auto& a = *impl_->acceptor;
    a.open(endpoint.protocol(), ec);
    if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) a.bind(endpoint, ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        a.close();
        throw Failure("cannot listen on " + address + " port " + std::to_string(port) + ": " + ec.message());
    }
    return a.local_endpoint().port();
}

void HttpServer::serve(HttpSite site) {
    impl_->site = std::move(site);
}

void HttpServer::logRequestsWith(Logger requests) {
    impl_->requestLogger = std::move(requests);
}

void HttpServer::start() {
    std::lock_guard lock(impl_->stopMutex);
    if (impl_->started) return;
    impl_->started = true;
    asio::co_spawn(impl_->acceptor->get_executor(), impl_->acceptLoop(), asio::detached);
    for (auto& context : impl_->contexts)
        impl_->ioThreads.emplace_back([&context = *context] { context.run(); });
}

std::size_t HttpServer::openConnections() const {
    return impl_->book.open();
}

ConnectionCounts HttpServer::connectionCounts() const {
    return impl_->book.counts();
}

bool HttpServer::stopping() const {
    return impl_->stopping;
}

void HttpServer::stop() {
    std::lock_guard lock(impl_->stopMutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
    impl_->stopping = true;
    if (impl_->started) {
        const auto deadline = std::chrono::steady_clock::now() + impl_->limits.stopGrace;
        std::promise<void> begun;
        asio::post(impl_->acceptor->get_executor(), [this, &begun] {
            impl_->beginStop();
            begun.set_value();
        });
        begun.get_future().wait();
        if (!impl_->book.waitUntilAllClosed(deadline))
            impl_->log("stop timeout: " + std::to_string(impl_->book.open()) + " connections closed unfinished");
        for (auto& context : impl_->contexts) context->stop();
        for (auto& t : impl_->ioThreads) t.join();
    }
    impl_->workers.join();
    impl_->acceptor.reset();
    impl_->keepRunning.clear();
    impl_->book.dropWaiting();
    impl_->contexts.clear();
}

}  // namespace vimbrel::service
