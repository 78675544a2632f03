#include "service/http_server.h"

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <future>
#include <optional>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/failure.h"

namespace vimbrel::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using beast::error_code;

std::string formatLogLine(const HttpRequest& request, int status, std::size_t bytes,
                          std::chrono::steady_clock::duration elapsed) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);

    std::string target;
    for (char ch : request.target.substr(0, 512)) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            target += hex;
        } else {
            target += ch;
        }
    }
    if (request.target.size() > 512) target += "...";
    char tail[96];
    std::snprintf(tail, sizeof tail, " %d %zu %.1fms", status, bytes,
                  std::chrono::duration<double, std::milli>(elapsed).count());
    std::string method = request.method.empty() ? "-" : request.method.substr(0, 16);
    std::string version = request.version == 10 ? "HTTP/1.0" : "HTTP/1.1";
    return std::string(when) + " " + (request.peer.empty() ? "-" : request.peer) + " " + method + " " +
           (target.empty() ? "-" : target) + " " + version + tail;
}

namespace {

std::string reasonOf(int status) {
    return std::string(http::obsolete_reason(static_cast<http::status>(status)));
}

// A request target as Beast's parser takes it: spaces and bytes that may not
// stand in a target are percent-encoded. The handler gets the raw target.
std::string parserTarget(std::string_view raw) {
    std::string out;
    for (char ch : raw) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7f) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += ch;
        }
    }
    return out.empty() ? "/" : out;
}

struct ParsedHead {
    HttpRequest request;
    bool keepAlive = false;
    int error = 0;  // a status to answer with instead, when not 0
    std::string why;
};

ParsedHead parseHead(std::string_view head, std::size_t limit) {
    ParsedHead out;
    std::size_t lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    std::size_t first = line.find(' '), last = line.rfind(' ');
    if (first == std::string_view::npos || first == 0 || last == first) {
        out.error = 400, out.why = "malformed request line";
        return out;
    }
    out.request.method = std::string(line.substr(0, first));
    out.request.target = std::string(line.substr(first + 1, last - first - 1));
    std::string_view version = line.substr(last + 1);
    if (version == "HTTP/1.0")
        out.request.version = 10;
    else if (version == "HTTP/1.1")
        out.request.version = 11;
    else if (version.substr(0, 5) == "HTTP/") {
        out.error = 505, out.why = "only HTTP/1.0 and HTTP/1.1 are spoken here";
        return out;
    } else {
        out.error = 400, out.why = "malformed request line";
        return out;
    }

    std::string normal = out.request.method + " " + parserTarget(out.request.target) + " " + std::string(version);
    normal += head.substr(lineEnd);
    http::request_parser<http::empty_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(4 * limit));  // room for the percent-encoded target
    parser.eager(false);
    error_code ec;
    parser.put(asio::buffer(normal), ec);
    if (ec || !parser.is_header_done()) {
        out.error = 400, out.why = "malformed request header: " + (ec ? ec.message() : std::string("incomplete"));
        return out;
    }
    if (parser.chunked() || (parser.content_length() && *parser.content_length() > 0)) {
        out.error = 400, out.why = "requests with a body are not accepted";
        return out;
    }
    out.keepAlive = out.request.version == 11 && parser.get().keep_alive();
    return out;
}

// Requests being answered, for stop() to wait until none is left.
class BusyCount {
public:
    // Counts one request for as long as it lives.
    class Scope {
    public:
        explicit Scope(BusyCount& count) : count_(count) { count_.enter(); }
        ~Scope() { count_.leave(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        BusyCount& count_;
    };

    // True when none is left by the deadline.
    bool waitUntilIdle(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return idle_.wait_until(lock, deadline, [this] { return busy_ == 0; });
    }

private:
    void enter() {
        std::lock_guard lock(mutex_);
        ++busy_;
    }
    void leave() {
        {
            std::lock_guard lock(mutex_);
            if (--busy_ > 0) return;
        }
        idle_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t busy_ = 0;
};

}  // namespace

struct HttpServer::Impl {
    Handler handler;
    QuickHandler quick;
    Logger logger;
    ServerLimits limits;

    // Both are dropped explicitly in stop(), so that the coroutines of open
    // connections end while everything they use is still there.
    std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>();
    std::optional<tcp::acceptor> acceptor{std::in_place, *io};
    asio::thread_pool workers;
    std::thread ioThread;
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> open{0};  // connections
    BusyCount busy;                    // requests being answered
    std::mutex stopMutex;
    bool started = false, stopped = false;

    Impl(Handler h, Logger l, ServerLimits lim)
        : handler(std::move(h)), logger(std::move(l)), limits(lim), workers(std::max(1u, lim.workerThreads)) {}

    void log(const std::string& line) {
        if (logger) logger(line);
    }

    // A handler that fails is logged and answered with a 500; the server goes on.
    template <class Answer>
    Answer guarded(const std::function<Answer(const HttpRequest&)>& handle, const HttpRequest& request) {
        try {
            return handle(request);
        } catch (const std::exception& e) {
            log(std::string("handler failed: ") + e.what());
        }
        return HttpResponse{500, "text/plain; charset=utf-8", "internal error\n", {}};
    }

    static awaitable<HttpResponse> runHandler(Impl* self, HttpRequest request) {
        co_return self->guarded(self->handler, request);
    }

    // Shut the sending side, then read and drop what the client still sends
    // for a moment, so that closing does not reset the connection under a
    // response it has not read yet.
    static awaitable<void> lingeringClose(beast::tcp_stream& stream) {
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

    awaitable<std::size_t> send(beast::tcp_stream& stream, const HttpResponse& r, unsigned version, bool keepAlive,
                                bool head) {
        http::response<http::string_body> res{static_cast<http::status>(r.status), version};
        res.set(http::field::server, "vimbrel-service");
        res.set(http::field::content_type, r.contentType);
        for (const auto& [k, v] : r.headers) res.set(k, v);
        res.keep_alive(keepAlive);
        if (!keepAlive) res.set(http::field::connection, "close");
        if (!head) res.body() = r.body;
        res.content_length(r.body.size());
        error_code ec;
        stream.expires_after(limits.writeTimeout);
        if (head) {
            http::response_serializer<http::string_body> sr{res};
            co_await http::async_write_header(stream, sr, asio::redirect_error(use_awaitable, ec));
        } else {
            co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
        }
        co_return ec ? 0 : r.body.size();
    }

    // On the I/O thread.
    std::optional<HttpResponse> answerAtOnce(const HttpRequest& request) {
        if (!quick) return std::nullopt;
        return guarded(quick, request);
    }

    static HttpResponse errorResponse(int status, const std::string& why) {
        return {status, "text/plain; charset=utf-8", std::to_string(status) + " " + reasonOf(status) + ": " + why + "\n", {}};
    }

    struct Count {
        std::atomic<std::size_t>& n;
        explicit Count(std::atomic<std::size_t>& c) : n(c) { ++n; }
        ~Count() { --n; }
    };

    awaitable<void> session(tcp::socket socket) {
        Count countOpen(open);

        error_code ec;
        auto remote = socket.remote_endpoint(ec);
        std::string peer = ec ? "-" : remote.address().to_string() + ":" + std::to_string(remote.port());
        beast::tcp_stream stream(std::move(socket));
        std::string buffer;  // received, not yet used

        for (std::size_t served = 0; !stopping; ++served) {
            const auto started = std::chrono::steady_clock::now();
            stream.expires_after(limits.headTimeout);
            ec = {};
            std::size_t headSize = co_await asio::async_read_until(
                stream, asio::dynamic_buffer(buffer, limits.maxHeadBytes), "\r\n\r\n", asio::redirect_error(use_awaitable, ec));

            HttpRequest request;
            request.peer = peer;
            if (ec) {
                if (ec == asio::error::not_found) {
                    // The head filled the whole allowance without ending.
                    bool lineDone = buffer.find("\r\n") != std::string::npos;
                    int status = lineDone ? 431 : 414;
                    request.target = buffer.substr(0, std::min<std::size_t>(buffer.find_first_of("\r\n"), 80));
                    std::size_t sent = co_await send(stream, errorResponse(status, lineDone ? "request header too large"
                                                                                             : "request line too long"),
                                                     11, false, false);
                    log(formatLogLine(request, status, sent, std::chrono::steady_clock::now() - started));
                    co_await lingeringClose(stream);
                } else if (ec == beast::error::timeout && !buffer.empty()) {
                    log(formatLogLine(request, 408, 0, std::chrono::steady_clock::now() - started) +
                        " (request not complete in time; closed)");
                } else if (ec == beast::error::timeout && served == 0) {
                    log(formatLogLine(request, 408, 0, std::chrono::steady_clock::now() - started) +
                        " (no request in time; closed)");
                }
                // Otherwise the client closed or an idle kept-alive connection timed out.
                co_return;
            }

            ParsedHead parsed = parseHead(std::string_view(buffer).substr(0, headSize), limits.maxHeadBytes);
            buffer.erase(0, headSize);
            parsed.request.peer = peer;
            if (parsed.error) {
                std::size_t sent = co_await send(stream, errorResponse(parsed.error, parsed.why),
                                                 parsed.request.version ? parsed.request.version : 11, false, false);
                log(formatLogLine(parsed.request, parsed.error, sent, std::chrono::steady_clock::now() - started));
                co_await lingeringClose(stream);
                co_return;
            }

            bool keepAlive = parsed.keepAlive && served + 1 < limits.maxRequestsPerConnection;
            std::size_t sent = 0;
            HttpResponse response;
            {
                BusyCount::Scope countBusy(busy);
                if (auto atOnce = answerAtOnce(parsed.request))
                    response = std::move(*atOnce);
                else
                    response = co_await asio::co_spawn(workers, runHandler(this, parsed.request), use_awaitable);
                keepAlive = keepAlive && !stopping;
                sent = co_await send(stream, response, parsed.request.version, keepAlive, parsed.request.method == "HEAD");
            }
            log(formatLogLine(parsed.request, response.status, sent, std::chrono::steady_clock::now() - started));
            if (!keepAlive) {
                co_await lingeringClose(stream);
                co_return;
            }
        }
    }

    awaitable<void> acceptLoop() {
        for (;;) {
            error_code ec;
            tcp::socket socket =
                co_await acceptor->async_accept(asio::make_strand(*io), asio::redirect_error(use_awaitable, ec));
            if (ec) {
                if (!acceptor->is_open()) co_return;
                if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
                    // Out of file descriptors: wait a little instead of spinning.
                    asio::steady_timer pause(*io, std::chrono::milliseconds(100));
                    co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
                }
                continue;
            }
            if (open >= limits.maxConnections) {
                socket.close(ec);
                continue;
            }
            auto executor = socket.get_executor();
            asio::co_spawn(executor, session(std::move(socket)), asio::detached);
        }
    }
};

HttpServer::HttpServer(Handler handler, Logger logger, ServerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(logger), limits)) {}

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

void HttpServer::answerAtOnceWith(QuickHandler quick) {
    impl_->quick = std::move(quick);
}

void HttpServer::start() {
    std::lock_guard lock(impl_->stopMutex);
    if (impl_->started) return;
    impl_->started = true;
    asio::co_spawn(*impl_->io, impl_->acceptLoop(), asio::detached);
    impl_->ioThread = std::thread([this] { impl_->io->run(); });
}

std::size_t HttpServer::openConnections() const {
    return impl_->open;
}

void HttpServer::stop() {
    std::lock_guard lock(impl_->stopMutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
    impl_->stopping = true;
    if (impl_->started) {
        std::promise<void> closed;
        asio::post(*impl_->io, [this, &closed] {
            error_code ec;
            impl_->acceptor->close(ec);
            closed.set_value();
        });
        closed.get_future().wait();
        impl_->busy.waitUntilIdle(std::chrono::steady_clock::now() + impl_->limits.stopGrace);
        impl_->io->stop();
        impl_->ioThread.join();
    }
    impl_->workers.join();
    impl_->acceptor.reset();
    impl_->io.reset();
}

}  // namespace vimbrel::service
