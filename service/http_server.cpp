#include "service/http_server.h"

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/failure.h"
#include "platform/usable_cpus.h"
#include "service/http_caching.h"

namespace vimbrel::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using beast::error_code;

namespace {

// A quoted field of the request log, at most 512 bytes of it.
void appendLogField(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    if (text.empty()) {
        out += "\"-\"";
        return;
    }
    out += '"';
    for (char ch : text.substr(0, 512)) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    if (text.size() > 512) out += "...";
    out += '"';
}

void appendNumber(std::string& out, std::uint64_t n) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, end);
}

// The time texts of one second, made when the second changes and kept per
// thread: the Date field and the request log's time.
struct SecondTexts {
    std::time_t second = -1;
    std::string date;  // Sun, 06 Nov 1994 08:49:37 GMT
    std::string log;   // [06/Nov/1994:08:49:37 +0000]
};

const SecondTexts& textsOf(std::time_t when) {
    thread_local SecondTexts texts;
    if (texts.second == when) return texts;
    texts.second = when;
    texts.date = httpDate(when);
    texts.log = commonLogTime(when);
    return texts;
}

}  // namespace

// Built by appending into one string, as it is made for every request.
std::string formatLogLine(const LogEntry& entry) {
    std::string out;
    out.reserve(128 + entry.requestLine.size() + entry.referer.size() + entry.userAgent.size());
    out += entry.client.empty() ? std::string_view("-") : std::string_view(entry.client);
    out += " - - ";
    out += textsOf(entry.when).log;
    out += ' ';
    appendLogField(out, entry.requestLine);
    out += ' ';
    appendNumber(out, static_cast<std::uint64_t>(entry.status));
    out += ' ';
    if (entry.bytes)
        appendNumber(out, entry.bytes);
    else
        out += '-';
    out += ' ';
    appendLogField(out, entry.referer);
    out += ' ';
    appendLogField(out, entry.userAgent);
    return out;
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
    std::string line;  // the request line as received
    HttpRequest request;
    bool keepAlive = false;
    int error = 0;  // a status to answer with instead, when not 0
    std::string why;
    std::string forwardedFor;  // every X-Forwarded-For field, joined by ", "
};

// Every field of a name, joined as a list: repeated list fields mean their
// elements in order.
std::string joinedFields(const http::fields& fields, std::string_view name) {
    std::string out;
    for (auto [it, end] = fields.equal_range(beast::string_view(name.data(), name.size())); it != end; ++it) {
        if (!out.empty()) out += ", ";
        out.append(it->value().data(), it->value().size());
    }
    return out;
}

// The request target as far as it came: what follows the method on the
// request line, up to the version or the end of what was received.
std::string targetSoFar(std::string_view received) {
    std::string_view line = received.substr(0, received.find_first_of("\r\n"));
    std::size_t first = line.find(' ');
    if (first == std::string_view::npos) return {};
    line.remove_prefix(first + 1);
    return std::string(line.substr(0, line.find(' ')));
}

ParsedHead parseHead(std::string_view head, std::size_t limit) {
    ParsedHead out;
    std::size_t lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    out.line = std::string(line);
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
    out.request.referer = std::string(parser.get()[http::field::referer]);
    out.request.userAgent = std::string(parser.get()[http::field::user_agent]);
    out.request.ifNoneMatch = joinedFields(parser.get(), "If-None-Match");
    out.request.ifModifiedSince = joinedFields(parser.get(), "If-Modified-Since");
    out.forwardedFor = joinedFields(parser.get(), "X-Forwarded-For");
    return out;
}

}  // namespace


// Network I/O runs on a few threads (one per core unless told otherwise),
// each with an I/O context of its own, as nginx's workers each have their own
// event loop: threads sharing one context took turns at one queue and one
// epoll, which showed as a long latency tail with many connections. The
// acceptor hands new connections to the contexts in turn, and a connection
// stays on its context, so its steps never overlap. The bookkeeping of
// connections is shared by all of them and kept under bookMutex; one
// connection acts on another only by posting to the other's context.
struct HttpServer::Impl {
    Handler handler;
    QuickHandler quick;
    Observer observer;
    ErrorAnswer errors;
    Logger logger;
    Logger requestLogger;  // empty: the request log goes to the logger
    ServerLimits limits;

    // Counts one connection from its admission to the end of the connection
    // that holds it: admissions that follow each other at once see the ones
    // before. A trusted front's connection is counted in the total only.
    class Admitted {
    public:
        Admitted(Impl& server, asio::ip::address client, bool counted)
            : server_(&server), client_(std::move(client)), counted_(counted) {
            std::lock_guard lock(server_->bookMutex);
            if (counted_) ++server_->perClient[client_];
            ++server_->open;
        }
        Admitted(Admitted&& other) noexcept
            : server_(std::exchange(other.server_, nullptr)),
              client_(other.client_),
              counted_(other.counted_),
              leaving_(other.leaving_.load()) {}
        Admitted& operator=(Admitted&&) = delete;
        ~Admitted() {
            if (!server_) return;
            {
                std::lock_guard lock(server_->bookMutex);
                if (leaving_) --server_->leaving;
                release();
                if (--server_->open > 0) return;
            }
            server_->allClosed.notify_all();
        }

        Impl& server() const { return *server_; }
        const asio::ip::address& client() const { return client_; }
        bool leaving() const { return leaving_; }
        // Closing, or closed to make room: not counted for its address any more,
        // so that its client may connect again at once. Under bookMutex.
        void release() {
            if (!counted_) return;
            counted_ = false;
            server_->forgetClient(client_);
        }
        // Closed to make room: counted only in the total until it ends. Under bookMutex.
        void leave() {
            if (leaving_) return;
            leaving_ = true;
            ++server_->leaving;
            release();
        }

    private:
        Impl* server_;
        asio::ip::address client_;
        bool counted_;  // under bookMutex
        std::atomic<bool> leaving_{false};
    };

    // One request of a trusted front's client in progress, counted for that
    // client among its connections until the answer is sent.
    class ForwardedPlace {
    public:
        ForwardedPlace() = default;
        ForwardedPlace(const ForwardedPlace&) = delete;
        ForwardedPlace& operator=(const ForwardedPlace&) = delete;
        ~ForwardedPlace() { give(); }
        // False when the client holds as many places as it may.
        bool take(Impl& server, const asio::ip::address& client) {
            std::lock_guard lock(server.bookMutex);
            auto it = server.perClient.find(client);
            if (it != server.perClient.end() && it->second >= server.limits.maxConnectionsPerClient) return false;
            ++server.perClient[client];
            server_ = &server;
            client_ = client;
            return true;
        }
        void give() {
            if (!server_) return;
            std::lock_guard lock(server_->bookMutex);
            server_->forgetClient(client_);
            server_ = nullptr;
        }

    private:
        Impl* server_ = nullptr;
        asio::ip::address client_;
    };

    // One open connection. Shared with what is posted to its context, which may
    // come after its session has ended.
    struct Connection : std::enable_shared_from_this<Connection> {
        Connection(tcp::socket socket, Admitted a, std::string p)
            : stream(std::move(socket)), admitted(std::move(a)), peer(std::move(p)) {}
        ~Connection() { admitted.server().stopWaiting(*this); }
        beast::tcp_stream stream;
        Admitted admitted;  // touched by others only while waiting
        const std::string peer;
        bool reading = false;  // for a request head; on its own context only
        // Under bookMutex:
        bool waiting = false;                          // for a request head
        std::list<Connection*>::iterator waitingAt{};  // in waitingForHead while waiting
    };

    // Declared before the I/O context: the sessions it still holds when it is
    // dropped let go of their connections here.
    mutable std::mutex bookMutex;
    std::condition_variable allClosed;
    std::list<Connection*> waitingForHead;  // the longest waiting first
    std::map<asio::ip::address, std::size_t> perClient;
    std::size_t leaving = 0;  // closed to make room, their sessions not yet ended
    std::size_t open = 0;     // sessions
    // The listening socket is closed: a connection that would start waiting
    // for a request head now ends instead. Set only then, so that no client
    // sees its idle connection closed while new ones are still taken.
    bool stopBegun = false;
    std::atomic<std::size_t> refusing{0};  // refusals still being sent
    std::atomic<std::uint64_t> refusedPerClient{0}, refusedFull{0}, closedForRoom{0};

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

    Impl(Handler h, Logger l, ServerLimits lim)
        : handler(std::move(h)),
          logger(std::move(l)),
          limits(lim),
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

    // Under bookMutex.
    void forgetClient(const asio::ip::address& client) {
        auto it = perClient.find(client);
        if (it != perClient.end() && --it->second == 0) perClient.erase(it);
    }

    // False once the stop has begun, or the connection was closed to make
    // room before its session started: what would have cancelled the wait has
    // happened already, and this one must not start. A connection is booked
    // as waiting from its admission, so that the longest waiting is the one
    // accepted first even when another context starts its session sooner.
    bool startWaiting(Connection& c) {
        std::lock_guard lock(bookMutex);
        if (stopBegun || c.admitted.leaving()) {
            if (c.waiting) waitingForHead.erase(c.waitingAt);
            c.waiting = false;
            return false;
        }
        if (!c.waiting) {
            c.waitingAt = waitingForHead.insert(waitingForHead.end(), &c);
            c.waiting = true;
        }
        return true;
    }

    void stopWaiting(Connection& c) {
        std::lock_guard lock(bookMutex);
        if (!c.waiting) return;
        waitingForHead.erase(c.waitingAt);
        c.waiting = false;
    }

    // Ends the connection's wait for a request head, on its own context. A head
    // that has come in the meantime is answered, as the last on the connection.
    // Under bookMutex, where a connection may be listed whose last owner has
    // let go and whose destructor waits for the lock to take it off: that one
    // ends anyway.
    static void cancelHeadWait(Connection& c) {
        auto alive = c.weak_from_this().lock();
        if (!alive) return;
        auto executor = alive->stream.get_executor();
        asio::post(executor, [c = std::move(alive)] {
            if (c->reading) c->stream.cancel();
        });
    }

    std::size_t openNow() const {
        std::lock_guard lock(bookMutex);
        return open;
    }

    // The one waiting longest for a request head is closed; false when none
    // waits. Under bookMutex.
    bool makeRoom() {
        if (waitingForHead.empty()) return false;
        Connection& victim = *waitingForHead.front();
        waitingForHead.pop_front();
        victim.waiting = false;
        victim.admitted.leave();
        ++closedForRoom;
        cancelHeadWait(victim);
        log("closed an idle connection from " + victim.peer + " to make room");
        return true;
    }

    enum class Refusal { None, PerClient, Full };

    Refusal admission(const asio::ip::address& client, bool front) {
        std::lock_guard lock(bookMutex);
        auto it = perClient.find(client);
        if (!front && it != perClient.end() && it->second >= limits.maxConnectionsPerClient) return Refusal::PerClient;
        if (open - leaving < limits.maxConnections || makeRoom()) return Refusal::None;
        return Refusal::Full;
    }

    static std::string peerText(const tcp::endpoint& e) {
        return e.address().to_string() + ":" + std::to_string(e.port());
    }

    // The address a client is counted by: an IPv4 client of an IPv6 socket
    // is the IPv4 address it maps.
    static asio::ip::address clientOf(const tcp::endpoint& remote) {
        const auto& a = remote.address();
        if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
        return a;
    }

    static IpAddress ipOf(const asio::ip::address& a) {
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

    static asio::ip::address addressOf(const IpAddress& a) {
        if (!a.v6) return asio::ip::address_v4({a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]});
        return asio::ip::address_v6(a.bytes);
    }

    bool isTrustedFront(const asio::ip::address& peer) const {
        return !limits.trustedFronts.empty() && limits.trustedFronts.contains(ipOf(peer));
    }

    // The client a request is counted and logged by.
    asio::ip::address requestClient(const asio::ip::address& peer, const ParsedHead& head) const {
        if (limits.trustedFronts.empty()) return peer;
        return addressOf(limits.trustedFronts.clientOf(ipOf(peer), head.forwardedFor));
    }

    // On the acceptor's context; the socket is on its own connection's context.
    void admit(tcp::socket socket) {
        error_code ec;
        auto remote = socket.remote_endpoint(ec);
        if (ec) return;  // gone already
        auto client = clientOf(remote);
        const bool front = isTrustedFront(client);
        switch (admission(client, front)) {
            case Refusal::None: {
                auto executor = socket.get_executor();
                auto connection =
                    std::make_shared<Connection>(std::move(socket), Admitted(*this, client, !front), peerText(remote));
                startWaiting(*connection);
                asio::co_spawn(executor, session(std::move(connection)), asio::detached);
                return;
            }
            case Refusal::PerClient:
                ++refusedPerClient;
                log("refused a connection from " + client.to_string() + ": " +
                    std::to_string(limits.maxConnectionsPerClient) + " connections from this address are open");
                refuse(std::move(socket), "too many connections from your address");
                return;
            case Refusal::Full:
                ++refusedFull;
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
        res.set(http::field::date, textsOf(std::time(nullptr)).date);
        // A 304 has no body of its own, and its length would be the full answer's.
        const bool bodiless = r.status == 304 || r.status == 204;
        if (!bodiless) res.set(http::field::content_type, r.contentType);
        for (const auto& [k, v] : r.headers) res.set(k, v);
        res.keep_alive(keepAlive);
        if (!keepAlive) res.set(http::field::connection, "close");
        if (!head && !bodiless) res.body() = r.body;
        if (!bodiless) res.content_length(r.body.size());
        error_code ec;
        stream.expires_after(limits.writeTimeout);
        if (head) {
            http::response_serializer<http::string_body> sr{res};
            co_await http::async_write_header(stream, sr, asio::redirect_error(use_awaitable, ec));
        } else {
            co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
        }
        co_return ec || head || bodiless ? 0 : r.body.size();
    }

    std::optional<HttpResponse> answerAtOnce(const HttpRequest& request) {
        if (!quick) return std::nullopt;
        return guarded(quick, request);
    }

    HttpResponse errorResponse(int status, const std::string& why, const std::string& target = {}) {
        if (errors) {
            try {
                if (auto answer = errors(status, why, target)) return std::move(*answer);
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
        if (observer) observer(request, status, elapsed);
    }

    // The connection is about to close: its client may connect again at once.
    void startClosing(Connection& c) {
        std::lock_guard lock(bookMutex);
        c.admitted.release();
    }

    static std::optional<std::size_t> headEnd(const std::string& buffer) {
        std::size_t end = buffer.find("\r\n\r\n");
        if (end == std::string::npos) return std::nullopt;
        return end + 4;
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
        if (!startWaiting(c))
            co_return c.admitted.leaving() ? asio::error::operation_aborted : takeArrivedHead(c, buffer, headSize);
        c.stream.expires_after(limits.headTimeout);
        error_code ec;
        c.reading = true;
        headSize = co_await asio::async_read_until(c.stream, asio::dynamic_buffer(buffer, limits.maxHeadBytes), "\r\n\r\n",
                                                   asio::redirect_error(use_awaitable, ec));
        c.reading = false;
        stopWaiting(c);
        if (ec == asio::error::operation_aborted && !c.admitted.leaving() && stopping)
            co_return takeArrivedHead(c, buffer, headSize);
        co_return ec;
    }

    // The request's answer: a trusted front's client over its cap is refused
    // here, and the front's connection kept; `place` holds the client's count
    // until the answer is sent.
    awaitable<HttpResponse> answerRequest(const ParsedHead& parsed, bool viaFront, const asio::ip::address& client,
                                          ForwardedPlace& place) {
        if (viaFront && !place.take(*this, client)) {
            ++refusedPerClient;
            log("refused a request from " + client.to_string() + ": " + std::to_string(limits.maxConnectionsPerClient) +
                " of its requests are in progress");
            co_return errorResponse(503, "too many connections from your address", parsed.request.target);
        }
        if (auto atOnce = answerAtOnce(parsed.request)) co_return std::move(*atOnce);
        co_return co_await asio::co_spawn(workers, runHandler(this, parsed.request), use_awaitable);
    }

    awaitable<void> session(std::shared_ptr<Connection> connection) {
        error_code ec;
        Connection& self = *connection;
        const Admitted& admitted = self.admitted;
        const std::string& peer = self.peer;
        const std::string peerText = admitted.client().to_string();
        const bool viaFront = isTrustedFront(admitted.client());
        beast::tcp_stream& stream = self.stream;
        std::string buffer;  // received, not yet used

        for (std::size_t served = 0;; ++served) {
            const auto waitStarted = std::chrono::steady_clock::now();
            std::size_t headSize = 0;
            ec = co_await receiveHead(self, buffer, headSize);

            HttpRequest request;
            request.peer = peer;
            if (ec) {
                if (ec == asio::error::not_found) {
                    // The head filled the whole allowance without ending.
                    bool lineDone = buffer.find("\r\n") != std::string::npos;
                    int status = lineDone ? 431 : 414;
                    std::string line = buffer.substr(0, std::min<std::size_t>(buffer.find_first_of("\r\n"), 80));
                    std::size_t sent = co_await send(
                        stream,
                        errorResponse(status, lineDone ? "request header too large" : "request line too long",
                                      targetSoFar(buffer)),
                        11, false, false);
                    logRequest(peerText, line, request, status, sent, std::chrono::steady_clock::now() - waitStarted);
                    startClosing(self);
                    co_await lingeringClose(stream);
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
                std::size_t sent = co_await send(stream, errorResponse(parsed.error, parsed.why, targetSoFar(buffer)),
                                                 parsed.request.version ? parsed.request.version : 11, false, false);
                logRequest(peerText, parsed.line, parsed.request, parsed.error, sent,
                           std::chrono::steady_clock::now() - started);
                startClosing(self);
                co_await lingeringClose(stream);
                co_return;
            }
            buffer.erase(0, headSize);
            const asio::ip::address client = viaFront ? requestClient(admitted.client(), parsed) : admitted.client();
            parsed.request.client = viaFront ? client.to_string() : peerText;

            bool keepAlive = parsed.keepAlive && served + 1 < limits.maxRequestsPerConnection;
            ForwardedPlace place;
            HttpResponse response = co_await answerRequest(parsed, viaFront, client, place);
            // Once stopping, or closed to make room when its head was in already, this answer is the last.
            keepAlive = keepAlive && !stopping && !admitted.leaving();
            std::size_t sent =
                co_await send(stream, response, parsed.request.version, keepAlive, parsed.request.method == "HEAD");
            place.give();
            logRequest(parsed.request.client, parsed.line, parsed.request, response.status, sent,
                       std::chrono::steady_clock::now() - started);
            if (!keepAlive) {
                startClosing(self);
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
        std::lock_guard lock(bookMutex);
        stopBegun = true;
        for (Connection* c : waitingForHead) cancelHeadWait(*c);
    }

    // True when every connection has closed by the deadline.
    bool waitUntilAllClosed(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(bookMutex);
        return allClosed.wait_until(lock, deadline, [this] { return open == 0; });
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

void HttpServer::observeWith(Observer observer) {
    impl_->observer = std::move(observer);
}

void HttpServer::answerErrorsWith(ErrorAnswer errors) {
    impl_->errors = std::move(errors);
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
    return impl_->openNow();
}

HttpServer::ConnectionCounts HttpServer::connectionCounts() const {
    return {impl_->openNow(), impl_->refusedPerClient, impl_->refusedFull, impl_->closedForRoom};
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
        if (!impl_->waitUntilAllClosed(deadline))
            impl_->log("stop timeout: " + std::to_string(impl_->openNow()) + " connections closed unfinished");
        for (auto& context : impl_->contexts) context->stop();
        for (auto& t : impl_->ioThreads) t.join();
    }
    impl_->workers.join();
    impl_->acceptor.reset();
    impl_->keepRunning.clear();
    impl_->contexts.clear();
}

}  // namespace vimbrel::service
