// The service's HTTP server against the tool's client and against bad clients.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/failure.h"
#include "platform/unique_fd.h"
#include "service/http_server.h"
#include "tests/service/service_test_support.h"
#include "tests/support/named_cases.h"
#include "tests/support/testdata/eventually.h"

namespace vimbrel::test {
namespace {

using namespace vimbrel::service;
using namespace std::chrono_literals;

// A server whose handler echoes what it was given.
class Server : public ::testing::Test {
protected:
    // serve() gets the router before listen() and start(). Port 0 lets the system pick a free
    // port, which listen() returns.
    explicit Server(ServerLimits limits = RunningService::testLimits()) : server(logger(), limits) {
        server.serve({router()});
        port = server.listen("127.0.0.1", 0);
        server.start();
    }
    // Nothing may stay held in the handler when the server stops.
    ~Server() override {
        // The destructor body runs before the members are destroyed, so both gates open while
        // server still exists. server is declared after the gates, the counters and the log, so it
        // is destroyed first while they still exist.
        gate.open();
        ioGate.open();
    }

    // Answers "/quick..." at once and fails on "/quick-throw" on the I/O
    // thread; the rest is work for a worker, which echoes what it was given.
    std::function<Routed(const HttpRequest&)> router() {
        // Runs on an I/O thread. Returning an HttpResponse answers at once; returning HttpWork
        // hands the request to a worker. "/quick-hold" passes ioGate and then falls into the
        // prefix test below, since rfind(..., 0) == 0 means the target starts with "/quick".
        return [this](const HttpRequest& r) -> Routed {
            if (r.target == "/quick-throw") throw std::runtime_error("quick boom");
            if (r.target == "/quick-hold") ioGate.pass();  // holds the I/O thread
            if (r.target.rfind("/quick", 0) == 0) {
                ++quick;
                return HttpResponse{200, "text/plain", "at once " + r.target, {}};
            }
            // r is captured by value, so the worker owns its own copy of the request.
            return HttpWork([this, r] {
                if (r.target == "/throw") throw std::runtime_error("boom");
                if (r.target == "/hold") gate.pass();
                ++handled;
                // The body echoes the method, the target and the version as a number, for example
                // "GET /ok 10" for HTTP/1.0. handled goes up only when a worker request finishes
                // without throwing.
                return HttpResponse{200, "text/plain", r.method + " " + r.target + " " + std::to_string(r.version), {}};
            });
        };
    }
    HttpServer::Logger logger() {
        // Called from server threads, so every access to log goes through logMutex.
        return [this](const std::string& line) {
            std::lock_guard lock(logMutex);
            log.push_back(line);
        };
    }
    std::vector<std::string> logLines() {
        std::lock_guard lock(logMutex);
        return log;
    }
    // The connection's line is written just after it closes: wait for it (60 s at most).
    bool logged(const std::string& text) {
        // Looks through a fresh copy of the lines on each try until one contains text.
        return eventually([&] {
            auto lines = logLines();
            return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
        });
    }
    // The server still answers a quick request while whatever the test set up goes on.
    void expectStillAnswering() {
        // The tool's request is HTTP/1.0, which is why the echo ends in "10". Each call adds one
        // to handled.
        Answer a = splitAnswer(httpExchange(port, toolRequest("/ok")));
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, "GET /ok 10");
    }

    // A new connection from `from` is refused with a 503 saying `why`, and the log says `line`.
    void expectRefused(const std::string& from, const std::string& why, const std::string& line) {
        TestSocket refusedSocket = connectLoopback(port, from);
        Answer refused = splitAnswer(readUntilClosed(refusedSocket, 60s));
        EXPECT_EQ(refused.status, 503);
        EXPECT_NE(refused.head.find("Connection: close"), std::string::npos);
        EXPECT_NE(refused.body.find(why), std::string::npos);
        EXPECT_TRUE(logged(line));
    }

    // Waits until the server's count of open connections equals n.
    bool openBecomes(std::size_t n) {
        return eventually([&] { return server.openConnections() == n; });
    }

    std::atomic<int> handled{0};
    std::atomic<int> quick{0};
    Gate gate;    // holds "/hold" in the handler
    Gate ioGate;  // holds "/quick-hold" on the I/O thread
    std::mutex logMutex;
    std::vector<std::string> log;
    HttpServer server;
    std::uint16_t port = 0;
};

TEST_F(Server, Http10IsAnsweredAndClosedWithTheTargetAsSent) {
    // A space and high bytes in the target reach the handler unchanged, and Content-Length equals
    // the body's size.
    std::string raw = httpExchange(port, toolRequest("/cgi-bin/ip2ll?name=a b\x82\xa0"));
    Answer a = splitAnswer(raw);
    EXPECT_EQ(a.head.substr(0, 15), "HTTP/1.0 200 OK");
    EXPECT_NE(a.head.find("Content-Length: " + std::to_string(a.body.size())), std::string::npos);
    EXPECT_EQ(a.body, "GET /cgi-bin/ip2ll?name=a b\x82\xa0 10");
}

TEST_F(Server, Http10KeepAliveIsNotKeptOpen) {
    TestSocket fd = connectLoopback(port);
    // readUntilClosed returns only if the server closes, even though the request asks to keep the
    // connection alive.
    sendAll(fd, "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    Answer a = splitAnswer(readUntilClosed(fd));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "GET /a 10");
}

// The head deadline of the test limits is short; a loaded machine must not turn
// the wait between two kept-alive requests into a time-out.
class KeptAliveServer : public Server {
protected:
    static ServerLimits limits() {
        ServerLimits l = RunningService::testLimits();
        // 10 s between the pipelined requests and the third one.
        l.headTimeout = std::chrono::milliseconds(10000);
        return l;
    }
    KeptAliveServer() : Server(limits()) {}
};

TEST_F(KeptAliveServer, Http11KeepsTheConnectionForTheNextRequest) {
    TestSocket fd = connectLoopback(port);
    // Both requests go in one send. readOneResponse keeps any bytes past one response in pending,
    // so an empty pending afterwards means nothing extra came.
    sendAll(fd, "GET /one HTTP/1.1\r\nHost: x\r\n\r\nGET /two HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string pending;
    EXPECT_EQ(splitAnswer(readOneResponse(fd, pending)).body, "GET /one 11");
    EXPECT_EQ(splitAnswer(readOneResponse(fd, pending)).body, "GET /two 11");
    EXPECT_EQ(pending, "");
    // "Connection: close" on an HTTP/1.1 request makes the server close after the answer and
    // repeat the header.
    sendAll(fd, "GET /three HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    Answer last = splitAnswer(readUntilClosed(fd));
    EXPECT_EQ(last.body, "GET /three 11");
    EXPECT_NE(last.head.find("Connection: close"), std::string::npos);
}

TEST_F(Server, HeadGivesTheLengthWithoutTheBody) {
    Answer a = splitAnswer(httpExchange(port, "HEAD /x HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(a.status, 200);
    // The length is that of the GET body, "HEAD /x 10": 4 + 1 + 2 + 1 + 2 = 10 bytes.
    EXPECT_NE(a.head.find("Content-Length: 10"), std::string::npos);  // of "HEAD /x 10"
    EXPECT_EQ(a.body, "");
}

struct BadCase {
    std::string name;
    std::string request;
    int status;
};

class BadRequest : public Server, public ::testing::WithParamInterface<BadCase> {};

// handled is read before expectStillAnswering adds its own request, so 0 shows that no bad request
// reached a worker.
TEST_P(BadRequest, IsAnsweredWithAnErrorAndClosed) {
    Answer a = splitAnswer(httpExchange(port, GetParam().request));
    EXPECT_EQ(a.status, GetParam().status) << a.head;
    EXPECT_EQ(handled.load(), 0);
    expectStillAnswering();
}

// The cases cover a request line over the limit (414), oversized header data (431), malformed
// lines (400), a version other than 1.0 or 1.1 (505), and any request body, whether given by
// length or chunked (400).
INSTANTIATE_TEST_SUITE_P(
    Cases, BadRequest,
    ::testing::Values(BadCase{"RequestLineTooLong", "GET /" + std::string(10000, 'a') + " HTTP/1.0\r\n\r\n", 414},
                      BadCase{"HeaderTooLarge", "GET / HTTP/1.0\r\nX: " + std::string(10000, 'b') + "\r\n\r\n", 431},
                      BadCase{"ManyHeaderLines", "GET / HTTP/1.0\r\n" + [] {
                          std::string s;
                          for (int i = 0; i < 2000; ++i) s += "X" + std::to_string(i) + ": y\r\n";
                          return s;
                      }() + "\r\n", 431},
                      BadCase{"NoVersion", "GET /\r\n\r\n", 400},
                      BadCase{"Garbage", "\x01\x02\x03\r\n\r\n", 400},
                      BadCase{"OtherVersion", "GET / HTTP/2.0\r\n\r\n", 505},
                      BadCase{"BadHeaderLine", "GET / HTTP/1.1\r\nno colon here\r\n\r\n", 400},
                      BadCase{"Body", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 400},
                      BadCase{"Chunked", "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400}),
    CaseName());

TEST_F(Server, HandlerFailureIs500AndTheServerGoesOn) {
    // A worker that throws gives a 500, and the server still answers the next request.
    EXPECT_EQ(splitAnswer(httpExchange(port, toolRequest("/throw"))).status, 500);
    expectStillAnswering();
}

// Quick answers never reach a worker. A throw in the router gives a 500 and is logged with its
// message. handled becomes 1 only through expectStillAnswering.
TEST_F(Server, QuickAnswersSkipTheHandlerAndTheirFailureIs500) {
    Answer a = splitAnswer(httpExchange(port, toolRequest("/quick/one")));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "at once /quick/one");
    EXPECT_EQ(quick, 1);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(splitAnswer(httpExchange(port, toolRequest("/quick-throw"))).status, 500);
    EXPECT_TRUE(logged("handler failed: quick boom"));
    expectStillAnswering();
    EXPECT_EQ(handled, 1);
}

TEST_F(Server, ClientThatSendsNothingIsClosedWhileOthersAreServed) {
    TestSocket silent = connectLoopback(port);
    expectStillAnswering();
    // Closed by the server after its head time-out (1 s); the watchdog only guards a hang.
    EXPECT_EQ(readUntilClosed(silent, 60s), "");
    // With no request line, the log line shows "-" for the request, 408 for the status, and "-"
    // for the size, referer and agent.
    EXPECT_TRUE(logged("\"-\" 408 - \"-\" \"-\""));
}

// Sends one byte every 20 ms, about 4.7 s for 235 bytes, while the head deadline is 1 s. The
// server must cut the client off at the deadline and never hand the request to a worker; meanwhile
// expectStillAnswering is served alongside.
TEST_F(Server, DrippingClientIsCutOffAtTheHeadDeadlineNotKeptAliveByEachByte) {
    std::promise<std::string> result;
    auto got = result.get_future();
    std::thread dripper([&] {
        TestSocket fd = connectLoopback(port);
        std::string request = "GET /drip HTTP/1.0\r\nX-Padding: " + std::string(200, 'p') + "\r\n\r\n";
        for (char c : request) {
            // A send that does not return 1 means the server has closed, so sending stops.
            if (fd.send(&c, 1) != 1) break;  // the server has closed
            std::this_thread::sleep_for(20ms);                        // 4 s for the whole request
        }
        result.set_value(readUntilClosed(fd, 10s));
    });
    expectStillAnswering();
    dripper.join();
    EXPECT_EQ(got.get().find("GET /drip"), std::string::npos);
    EXPECT_EQ(handled.load(), 1);  // only expectStillAnswering's
}

TEST_F(Server, ManyIdleConnectionsDoNotStopTheService) {
    std::vector<TestSocket> idle;
    // From several addresses, each within its cap.
    for (int i = 0; i < 200; ++i) idle.push_back(connectLoopback(port, "127.0.1." + std::to_string(1 + i % 8)));
    for (int i = 0; i < 5; ++i) expectStillAnswering();
}

// Three exchanges must give exactly three lines. The pattern allows backslash escapes inside the
// quoted request, referer and agent, and either a size or "-".
TEST_F(Server, EveryRequestIsLoggedInTheCombinedLogFormat) {
    httpExchange(port, toolRequest("/cgi-bin/ip2ll?name=8.8.8.8"));
    httpExchange(port, "GET /x\x01y HTTP/1.1\r\nHost: a\r\nConnection: close\r\nUser-Agent: tool/1 \"q\"\r\n"
                       "Referer: http://r.example/\r\n\r\n");
    httpExchange(port, "HEAD /h HTTP/1.0\r\n\r\n");
    auto lines = logLines();
    ASSERT_EQ(lines.size(), 3u);
    const std::regex combined(R"(^127\.0\.0\.1 - - \[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d \+0000\] "[^"\\]*(\\.[^"\\]*)*" \d{3} (\d+|-) "[^"\\]*(\\.[^"\\]*)*" "[^"\\]*(\\.[^"\\]*)*"$)");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, combined)) << line;
    EXPECT_NE(lines[0].find("] \"GET /cgi-bin/ip2ll?name=8.8.8.8 HTTP/1.0\" 200 " + std::to_string(std::string("GET /cgi-bin/ip2ll?name=8.8.8.8 10").size()) + " \"-\" \"-\""),
              std::string::npos) << lines[0];
    // No control byte or bare quote in the log.
    EXPECT_NE(lines[1].find("\"GET /x\\x01y HTTP/1.1\" 200 "), std::string::npos) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(" \"http://r.example/\" \"tool/1 \\\"q\\\"\"")) << lines[1];
    EXPECT_NE(lines[2].find("\"HEAD /h HTTP/1.0\" 200 - "), std::string::npos) << lines[2];  // no body sent
}

// The held request keeps its worker busy while stop() runs on another thread, since the stopper is
// joined only after the gate opens. The idle connection must close before the held request is
// answered.
TEST_F(Server, StopLetsTheRequestInProgressFinish) {
    std::future<std::string> inProgress =
        std::async(std::launch::async, [&] { return httpExchange(port, toolRequest("/hold")); });
    ASSERT_TRUE(gate.waitUntilEntered(1));
    TestSocket idle = connectLoopback(port);
    // 2: the held connection and the idle one.
    ASSERT_TRUE(openBecomes(2));
    std::thread stopper([&] { server.stop(); });
    EXPECT_EQ(readUntilClosed(idle, 60s), "");  // the stop has begun; the request is still in the handler
    gate.open();
    EXPECT_EQ(splitAnswer(inProgress.get()).body, "GET /hold 10");
    stopper.join();
    server.stop();  // twice is fine
}

TEST_F(Server, StopAnswersTheRequestsReceivedAndClosesTheIdleConnectionsAtOnce) {
    // Three open connections: one held in the worker, one kept alive after its first answer, and
    // one that never sent anything.
    std::future<std::string> held = std::async(std::launch::async, [&] { return httpExchange(port, toolRequest("/hold")); });
    ASSERT_TRUE(gate.waitUntilEntered(1));
    TestSocket keptAlive = connectLoopback(port);
    sendAll(keptAlive, "GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string pending;
    ASSERT_EQ(splitAnswer(readOneResponse(keptAlive, pending, 60s)).body, "GET /first 11");
    TestSocket silent = connectLoopback(port);
    ASSERT_TRUE(openBecomes(3));

    std::thread stopper([&] { server.stop(); });
    // Both are closed while the held request is still being answered.
    EXPECT_EQ(readUntilClosed(keptAlive, 60s), "");
    EXPECT_EQ(readUntilClosed(silent, 60s), "");
    EXPECT_TRUE(server.stopping());
    // Once the server is stopping, a new connection fails with std::runtime_error.
    EXPECT_THROW(connectLoopback(port), std::runtime_error);  // no longer accepting
    gate.open();
    Answer a = splitAnswer(held.get());
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "GET /hold 10");
    stopper.join();
    // After stop() returns, no connection remains open.
    EXPECT_EQ(server.openConnections(), 0u);
}

// With its one I/O thread held, the server sees nothing of new connections.
class OneIoThreadServer : public Server {
protected:
    static ServerLimits limits() {
        ServerLimits l = RunningService::testLimits();
        // With a single I/O thread, holding it in the router keeps the server from reading any
        // other connection.
        l.ioThreads = 1;
        return l;
    }
    OneIoThreadServer() : Server(limits()) {}
};

// The three requests sit unread when stop() begins. Each must still get its 200 answer once the
// I/O thread is freed, and the held quick request also completes.
TEST_F(OneIoThreadServer, StopAnswersTheRequestsSentBeforeItThatTheServerHadNotReadYet) {
    // While the I/O thread is held, the system accepts connections and takes
    // their requests, and the server has seen none of them.
    std::future<std::string> holder =
        std::async(std::launch::async, [&] { return httpExchange(port, toolRequest("/quick-hold")); });
    ASSERT_TRUE(ioGate.waitUntilEntered(1));
    std::vector<TestSocket> unread;
    for (int i = 0; i < 3; ++i) {
        unread.push_back(connectLoopback(port));
        sendAll(unread.back(), toolRequest("/unread" + std::to_string(i)));
    }
    std::thread stopper([&] { server.stop(); });
    ASSERT_TRUE(eventually([&] { return server.stopping(); }));
    ioGate.open();
    for (int i = 0; i < 3; ++i) {
        Answer a = splitAnswer(readUntilClosed(unread[static_cast<std::size_t>(i)], 60s));
        EXPECT_EQ(a.status, 200) << i;
        EXPECT_EQ(a.body, "GET /unread" + std::to_string(i) + " 10");
        // Each socket is closed after its answer is read, as a client would.
        unread[static_cast<std::size_t>(i)].close();  // read and closed, as a client does
    }
    EXPECT_EQ(splitAnswer(holder.get()).body, "at once /quick-hold");
    stopper.join();
}

// The idle connections must stay until the server closes them, and the
// held requests need a worker each.
ServerLimits fewConnections(std::size_t all, std::size_t perClient) {
    // A 600 s head timeout keeps the idle connections open until the server itself closes them.
    // Four workers let four "/hold" requests be held at once.
    ServerLimits l = RunningService::testLimits();
    l.maxConnections = all;
    l.maxConnectionsPerClient = perClient;
    l.headTimeout = std::chrono::seconds(600);
    l.workerThreads = 4;
    return l;
}

class FullServer : public Server {
protected:
    // 4 connections in all, 64 per client, so only the total limit comes into play.
    FullServer() : Server(fewConnections(4, 64)) {}
};

TEST_F(FullServer, ClosesTheLongestIdleConnectionSoThatAnotherClientIsServed) {
    // One client holds every connection, idle, and fills each place that frees up.
    std::deque<TestSocket> hog;
    auto fill = [&] {
        while (hog.size() < 4) {
            hog.push_back(connectLoopback(port, "127.0.0.2"));
            ASSERT_TRUE(openBecomes(hog.size()));
        }
    };
    fill();
    for (int round = 0; round < 5; ++round) {
        // The oldest connection's local port appears in the log line that names the closed
        // connection.
        std::uint16_t oldest = hog.front().localPort();
        Answer a = splitAnswer(httpExchange(port, toolRequest("/ok"), "127.0.0.3"));
        EXPECT_EQ(a.status, 200) << round;
        EXPECT_EQ(a.body, "GET /ok 10");
        EXPECT_EQ(readUntilClosed(hog.front(), 60s), "") << round;  // the oldest went, not another
        EXPECT_TRUE(logged("closed an idle connection from 127.0.0.2:" + std::to_string(oldest) + " to make room"));
        hog.pop_front();
        // The served request's connection has closed, which leaves three hog connections before
        // the refill.
        ASSERT_TRUE(openBecomes(3));
        fill();
    }
    // One connection closed to make room in each of the 5 rounds, and none refused.
    EXPECT_EQ(server.connectionCounts().closedForRoom, 5u);
    EXPECT_EQ(server.connectionCounts().refusedFull, 0u);
}

TEST_F(FullServer, RefusesANewConnectionWithA503WhenEveryOneHasARequest) {
    std::vector<std::future<std::string>> held;
    // Each of the four connections has a request held in a worker, so no idle connection can be
    // closed to make room.
    for (int i = 0; i < 4; ++i)
        held.push_back(std::async(std::launch::async, [&] { return httpExchange(port, toolRequest("/hold")); }));
    ASSERT_TRUE(gate.waitUntilEntered(4));
    expectRefused("", "the server is busy",
                  "refused a connection from 127.0.0.1: 4 connections are open and none waits for a request");
    EXPECT_EQ(server.connectionCounts().refusedFull, 1u);
    gate.open();
    for (auto& h : held) EXPECT_EQ(splitAnswer(h.get()).body, "GET /hold 10");
    // After the held requests finish, their connections close and the count drops to 0.
    ASSERT_TRUE(openBecomes(0));
    expectStillAnswering();
}

class CappedServer : public Server {
protected:
    // 100 connections in all, 3 per client, so only the per-client cap comes into play.
    CappedServer() : Server(fewConnections(100, 3)) {}
};

TEST_F(CappedServer, RefusesAClientOverItsCapWithA503AndServesTheOthers) {
    std::vector<TestSocket> mine;
    for (std::size_t i = 0; i < 3; ++i) {
        mine.push_back(connectLoopback(port, "127.0.0.2"));
        ASSERT_TRUE(openBecomes(i + 1));
    }
    expectRefused("127.0.0.2", "too many connections from your address",
                  "refused a connection from 127.0.0.2: 3 connections from this address are open");
    EXPECT_EQ(server.connectionCounts().refusedPerClient, 1u);

    EXPECT_EQ(splitAnswer(httpExchange(port, toolRequest("/other"), "127.0.0.3")).body, "GET /other 10");
    // One of its connections closes: the client gets a place again.
    mine.pop_back();
    ASSERT_TRUE(openBecomes(2));
    EXPECT_EQ(splitAnswer(httpExchange(port, toolRequest("/again"), "127.0.0.2")).body, "GET /again 10");
    // The refusal count stays 1, so the request from /again was not refused.
    EXPECT_EQ(server.connectionCounts().refusedPerClient, 1u);
}

TEST(ServerListen, ABadAddressOrATakenPortIsAFailure) {
    // A server built with a null logger. A host that is not an address throws Failure.
    HttpServer a(nullptr);
    EXPECT_THROW(a.listen("not-an-address", 0), Failure);
    std::uint16_t port = a.listen("127.0.0.1", 0);
    HttpServer b(nullptr);
    // The port is still held by a, so b cannot listen on it.
    EXPECT_THROW(b.listen("127.0.0.1", port), Failure);
}

}  // namespace
}  // namespace vimbrel::test
