// The service's HTTP server against the tool's client and against bad clients.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/failure.h"
#include "platform/unique_fd.h"
#include "service/http_server.h"
#include "tests/service/service_test_support.h"

namespace vimbrel::test {
namespace {

using namespace vimbrel::service;
using namespace std::chrono_literals;

// A server whose handler echoes what it was given.
class Server : public ::testing::Test {
protected:
    explicit Server(ServerLimits limits = RunningService::testLimits()) : server(handler(), logger(), limits) {
        server.answerAtOnceWith(quickHandler());
        port = server.listen("127.0.0.1", 0);
        server.start();
    }

    HttpServer::Handler handler() {
        return [this](const HttpRequest& r) {
            if (r.target == "/slow") {
                slowStarted = true;
                std::this_thread::sleep_for(300ms);
            }
            if (r.target == "/throw") throw std::runtime_error("boom");
            ++handled;
            return HttpResponse{200, "text/plain", r.method + " " + r.target + " " + std::to_string(r.version), {}};
        };
    }
    // Answers "/quick..." itself, fails on "/quick-throw", leaves the rest to the handler.
    HttpServer::QuickHandler quickHandler() {
        return [this](const HttpRequest& r) -> std::optional<HttpResponse> {
            if (r.target == "/quick-throw") throw std::runtime_error("quick boom");
            if (r.target.rfind("/quick", 0) != 0) return std::nullopt;
            ++quick;
            return HttpResponse{200, "text/plain", "at once " + r.target, {}};
        };
    }
    HttpServer::Logger logger() {
        return [this](const std::string& line) {
            std::lock_guard lock(logMutex);
            log.push_back(line);
        };
    }
    std::vector<std::string> logLines() {
        std::lock_guard lock(logMutex);
        return log;
    }
    // The connection's line is written just after it closes: wait a little for it.
    bool logged(const std::string& text) {
        for (int i = 0; i < 500; ++i) {
            auto lines = logLines();
            if (std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }))
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // The server still answers a quick request while whatever the test set up goes on.
    void expectStillAnswering() {
        Answer a = splitAnswer(httpExchange(port, toolRequest("/ok")));
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, "GET /ok 10");
    }

    // Waits (at most 10 s) until `done` holds.
    static bool eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
        return done();
    }

    std::atomic<int> handled{0};
    std::atomic<int> quick{0};
    std::atomic<bool> slowStarted{false};
    std::mutex logMutex;
    std::vector<std::string> log;
    HttpServer server;
    std::uint16_t port = 0;
};

TEST_F(Server, Http10IsAnsweredAndClosedWithTheTargetAsSent) {
    std::string raw = httpExchange(port, toolRequest("/cgi-bin/ip2ll?name=a b\x82\xa0"));
    Answer a = splitAnswer(raw);
    EXPECT_EQ(a.head.substr(0, 15), "HTTP/1.0 200 OK");
    EXPECT_NE(a.head.find("Content-Length: " + std::to_string(a.body.size())), std::string::npos);
    EXPECT_EQ(a.body, "GET /cgi-bin/ip2ll?name=a b\x82\xa0 10");
}

TEST_F(Server, Http10KeepAliveIsNotKeptOpen) {
    UniqueFd fd = connectLoopback(port);
    sendAll(fd.get(), "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    Answer a = splitAnswer(readUntilClosed(fd.get()));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "GET /a 10");
}

// The head deadline of the test limits is short; a loaded machine must not turn
// the wait between two kept-alive requests into a time-out.
class KeptAliveServer : public Server {
protected:
    static ServerLimits limits() {
        ServerLimits l = RunningService::testLimits();
        l.headTimeout = std::chrono::milliseconds(10000);
        return l;
    }
    KeptAliveServer() : Server(limits()) {}
};

TEST_F(KeptAliveServer, Http11KeepsTheConnectionForTheNextRequest) {
    UniqueFd fd = connectLoopback(port);
    sendAll(fd.get(), "GET /one HTTP/1.1\r\nHost: x\r\n\r\nGET /two HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string pending;
    EXPECT_EQ(splitAnswer(readOneResponse(fd.get(), pending)).body, "GET /one 11");
    EXPECT_EQ(splitAnswer(readOneResponse(fd.get(), pending)).body, "GET /two 11");
    EXPECT_EQ(pending, "");
    sendAll(fd.get(), "GET /three HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    Answer last = splitAnswer(readUntilClosed(fd.get()));
    EXPECT_EQ(last.body, "GET /three 11");
    EXPECT_NE(last.head.find("Connection: close"), std::string::npos);
}

TEST_F(Server, HeadGivesTheLengthWithoutTheBody) {
    Answer a = splitAnswer(httpExchange(port, "HEAD /x HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.head.find("Content-Length: 10"), std::string::npos);  // of "HEAD /x 10"
    EXPECT_EQ(a.body, "");
}

struct BadCase {
    std::string name;
    std::string request;
    int status;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadRequest : public Server, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadRequest, IsAnsweredWithAnErrorAndClosed) {
    Answer a = splitAnswer(httpExchange(port, GetParam().request));
    EXPECT_EQ(a.status, GetParam().status) << a.head;
    EXPECT_EQ(handled.load(), 0);
    expectStillAnswering();
}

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
    [](const auto& info) { return info.param.name; });

TEST_F(Server, HandlerFailureIs500AndTheServerGoesOn) {
    EXPECT_EQ(splitAnswer(httpExchange(port, toolRequest("/throw"))).status, 500);
    expectStillAnswering();
}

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
    UniqueFd silent = connectLoopback(port);
    expectStillAnswering();
    // Closed by the server after its head time-out (1 s); the watchdog only guards a hang.
    EXPECT_EQ(readUntilClosed(silent.get(), 10s), "");
    EXPECT_TRUE(logged(" 408 0 "));
}

TEST_F(Server, DrippingClientIsCutOffAtTheHeadDeadlineNotKeptAliveByEachByte) {
    std::promise<std::string> result;
    auto got = result.get_future();
    std::thread dripper([&] {
        UniqueFd fd = connectLoopback(port);
        std::string request = "GET /drip HTTP/1.0\r\nX-Padding: " + std::string(200, 'p') + "\r\n\r\n";
        for (char c : request) {
            if (::send(fd.get(), &c, 1, MSG_NOSIGNAL) != 1) break;  // the server has closed
            std::this_thread::sleep_for(20ms);                        // 4 s for the whole request
        }
        result.set_value(readUntilClosed(fd.get(), 10s));
    });
    expectStillAnswering();
    dripper.join();
    EXPECT_EQ(got.get().find("GET /drip"), std::string::npos);
    EXPECT_EQ(handled.load(), 1);  // only expectStillAnswering's
}

TEST_F(Server, ManyIdleConnectionsDoNotStopTheService) {
    std::vector<UniqueFd> idle;
    for (int i = 0; i < 200; ++i) idle.push_back(connectLoopback(port));
    for (int i = 0; i < 5; ++i) expectStillAnswering();
}

TEST_F(Server, EveryRequestIsLoggedWithMethodTargetStatusAndTime) {
    httpExchange(port, toolRequest("/cgi-bin/ip2ll?name=8.8.8.8"));
    httpExchange(port, "GET /x\x01y HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" GET /cgi-bin/ip2ll?name=8.8.8.8 HTTP/1.0 200 "), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("ms")) << lines[0];
    EXPECT_NE(lines[1].find("/x\\x01y"), std::string::npos) << lines[1];  // no control bytes in the log
}

TEST_F(Server, StopLetsTheRequestInProgressFinish) {
    std::future<std::string> slow = std::async(std::launch::async, [&] { return httpExchange(port, toolRequest("/slow")); });
    ASSERT_TRUE(eventually([&] { return slowStarted.load(); }));
    UniqueFd idle = connectLoopback(port);
    ASSERT_TRUE(eventually([&] { return server.openConnections() == 2; }));
    server.stop();
    EXPECT_EQ(splitAnswer(slow.get()).body, "GET /slow 10");
    EXPECT_EQ(readUntilClosed(idle.get(), 10s), "");
    server.stop();  // twice is fine
}

class LimitedServer : public Server {
protected:
    static ServerLimits limits() {
        ServerLimits l = RunningService::testLimits();
        l.maxConnections = 4;
        l.headTimeout = std::chrono::seconds(20);  // the idle ones must stay for the test
        return l;
    }
    LimitedServer() : Server(limits()) {}
};

TEST_F(LimitedServer, ConnectionsBeyondTheLimitAreClosedAtOnce) {
    std::vector<UniqueFd> idle;
    for (int i = 0; i < 4; ++i) idle.push_back(connectLoopback(port));
    ASSERT_TRUE(eventually([&] { return server.openConnections() == 4; }));
    UniqueFd extra = connectLoopback(port);
    try {
        sendAll(extra.get(), toolRequest("/extra"));
    } catch (const std::exception&) {
        // already closed: just as good
    }
    EXPECT_EQ(readUntilClosed(extra.get(), 10s), "");
    idle.clear();
    // Served again once the idle ones have gone.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    while (status != 200 && std::chrono::steady_clock::now() < deadline) {
        status = splitAnswer(httpExchange(port, toolRequest("/ok"))).status;
        if (status != 200) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(status, 200);
}

TEST(ServerListen, ABadAddressOrATakenPortIsAFailure) {
    HttpServer a([](const HttpRequest&) { return HttpResponse{}; }, nullptr);
    EXPECT_THROW(a.listen("not-an-address", 0), Failure);
    std::uint16_t port = a.listen("127.0.0.1", 0);
    HttpServer b([](const HttpRequest&) { return HttpResponse{}; }, nullptr);
    EXPECT_THROW(b.listen("127.0.0.1", port), Failure);
}

}  // namespace
}  // namespace vimbrel::test
