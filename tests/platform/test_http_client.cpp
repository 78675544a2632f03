/*
 * Tests the HTTP client TNMHTTP against a local TestServer and a FakeResolver, all provided by
 * HttpClientTest with client, wait, body(), the recorded successes and failures, and
 * failureOf(url), which yields a failure's text. The tests check the request bytes sent directly
 * and through a proxy, which event each status raises, and that the body file is replaced whole.
 * Others give the text of every way a get can fail, and check that waiting keeps pumping the host
 * and honours cancellation at each phase.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/event_wait.h"
#include "platform/failure.h"
#include "platform/file_chores.h"
#include "platform/network_session.h"
#include "platform/resolver.h"
#include "tests/platform/http_client_fixture.h"
#include "tests/support/file_hold.h"
#include "tests/support/system_text.h"
#include "tests/support/testdata/temp_dir.h"
#include "tests/support/testdata/test_server.h"
#include "tests/support/testdata/test_socket.h"

namespace vimbrel::test {
namespace {

using namespace std::chrono_literals;

// --- The request as sent --------------------------------------------------------------

struct RequestCase {
    std::string name;
    // The URL and the expected bytes are functions of the server because its port is known only
    // once it runs.
    std::function<std::string(const TestServer&)> url;
    bool viaProxy;
    std::function<std::string(const TestServer&)> expected;
};
// Only the name is printed, as the case's functions cannot be.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }


class HttpRequestBytes : public HttpClientTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(HttpRequestBytes, AreSentByteForByte) {
    const RequestCase& c = GetParam();
    // Through the proxy, the client connects to the test server as the proxy, so the server still
    // receives the request.
    if (c.viaProxy) {
        client.Proxy = "127.0.0.1";
        client.ProxyPort = server.port();
    }
    server.enqueue(Reply::http("HTTP/1.0 200 OK", "ok"));
    client.Get(c.url(server));
    // request(0) holds the bytes of the first request the server received.
    EXPECT_EQ(server.request(0), c.expected(server));
    // Through the proxy the URL's host is the proxy's business, never looked up here.
    EXPECT_TRUE(resolver.asked.empty());
}

// A 300-byte path: direct requests cut it to 256 bytes, and proxy requests send it whole.
const std::string kLongPath = "/" + std::string(299, 'p');

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpRequestBytes,
    ::testing::Values(
        RequestCase{"DirectHostWithoutPortSpacesUnescaped",
                    [](const TestServer& s) { return s.url("/cgi-bin/ip2ll?name=a b%20c"); }, false,
                    [](const TestServer&) {
                        // Direct requests send only the path and query, with the space and %20
                        // exactly as given, and the Host header has no port even though the URL
                        // has one.
                        return "GET /cgi-bin/ip2ll?name=a b%20c HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kAccepts;
                    }},
        RequestCase{"DirectPathCutAt256", [](const TestServer& s) { return s.url(kLongPath); }, false,
                    [](const TestServer&) {
                        return "GET " + kLongPath.substr(0, 256) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kAccepts;
                    }},
        RequestCase{"ProxyWholeUrlAndHostWithoutPort",
                    [](const TestServer&) { return std::string("http://map.example:8053/map/x?a b"); }, true,
                    [](const TestServer&) {
                        // Proxy requests send the whole URL with Proxy-Connection before Host, and
                        // Host drops the URL's port 8053.
                        return "GET http://map.example:8053/map/x?a b HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\n"
                               "Host: map.example\r\n" +
                               kAccepts;
                    }},
        RequestCase{"ProxyLongUrlNotCut", [](const TestServer&) { return "http://h" + kLongPath; }, true,
                    [](const TestServer&) {
                        return "GET http://h" + kLongPath + " HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\nHost: h\r\n" +
                               kAccepts;
                    }}),
    [](const auto& info) { return info.param.name; });

// A proxy name of 127 characters is looked up once through the resolver and then used; one more
// character is a failure, as in ProxyHostOver127.
TEST_F(HttpClientTest, ProxyHostNameIsLookedUpAndMayHave127Characters) {
    client.Proxy = std::string(127, 'p');
    client.ProxyPort = server.port();
    server.enqueue(Reply::http("HTTP/1.0 200 OK", "ok"));
    client.Get("http://h/x");
    EXPECT_EQ(resolver.asked, std::vector<std::string>{client.Proxy});
    EXPECT_EQ(server.connectionCount(), 1u);
}

TEST_F(HttpClientTest, SystemResolverLooksUpLocalhost) {
    client.setResolver(nullptr);  // the real one, off this thread
    server.enqueue(Reply::http("HTTP/1.0 200 OK", "ok"));
    client.Get("http://localhost:" + std::to_string(server.port()) + "/x");
    // Host carries the name as written, not the address it resolved to.
    EXPECT_EQ(server.request(0), "GET /x HTTP/1.0\r\nHost: localhost\r\n" + kAccepts);
}

// --- Outcome by status ----------------------------------------------------------------

struct OutcomeCase {
    std::string name;
    std::string statusLine;
    std::vector<std::string> headers;
    // success means OnSuccess was raised once with 0, and failureEvent means the failure event was
    // raised with the status.
    bool success;
    bool failureEvent;
    int status;
};
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }


class HttpOutcome : public HttpClientTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(HttpOutcome, RaisesItsEventAndWritesTheBodyWhateverTheStatus) {
    const OutcomeCase& c = GetParam();
    // The explicit length of 22 keeps the NUL and the bytes after it. The CR LF, the lone LF and
    // 0xFF must reach the file unchanged.
    const std::string answerBody("line 1\r\nline 2\n\0bytes\xff", 22);
    // The old page is longer than the answer, so what is left of it after the new body must be cut
    // away.
    writeFile(body(), "an older and much longer page that must not survive the new one");
    server.enqueue(Reply::http(c.statusLine, answerBody, c.headers));

    client.Get(server.url("/page"));

    EXPECT_EQ(readFile(body()), answerBody);
    EXPECT_EQ(client.lastStatus(), c.status);
    if (c.success) {
        EXPECT_EQ(successes, std::vector<int>{0});
        EXPECT_EQ(bodyAtSuccess, answerBody);
        EXPECT_FALSE(bodyOpenAtSuccess) << "the body file must be closed before OnSuccess";
    } else {
        EXPECT_TRUE(successes.empty());
    }
    EXPECT_EQ(failures, c.failureEvent ? std::vector<int>{c.status} : std::vector<int>{});
    EXPECT_EQ(server.connectionCount(), 1u);  // redirects are not followed
}

// A missing or non-numeric status reads as 0. Statuses 0 to 298 count as success. From 299 to 399
// neither event is raised, from 404 the failure event is. A status too large to read becomes
// 1000000000, and a 301 is not followed.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpOutcome,
    ::testing::Values(OutcomeCase{"Ok200", "HTTP/1.0 200 OK", {"Content-Type: text/html"}, true, false, 200},
                      OutcomeCase{"StatusMissing", "HTTP/1.0", {}, true, false, 0},
                      OutcomeCase{"StatusNotANumber", "HTTP/1.0 2OO OK", {}, true, false, 0},
                      OutcomeCase{"EmptyStatusLine", "", {"X: y"}, true, false, 0},
                      OutcomeCase{"Status298", "HTTP/1.0 298 Odd", {}, true, false, 298},
                      OutcomeCase{"Status299", "HTTP/1.0 299 Odd", {}, false, false, 299},
                      OutcomeCase{"Redirect301", "HTTP/1.1 301 Moved", {"Location: http://127.0.0.1:1/"}, false, false, 301},
                      OutcomeCase{"Status399", "HTTP/1.0 399 Odd", {}, false, false, 399},
                      OutcomeCase{"NotFound404", "HTTP/1.0 404 Not Found", {}, false, true, 404},
                      OutcomeCase{"Error500", "HTTP/1.0 500 Internal Server Error", {}, false, true, 500},
                      OutcomeCase{"HugeStatus", "HTTP/1.0 99999999999999 X", {}, false, true, 1000000000}),
    [](const auto& info) { return info.param.name; });

// The new body is written over the old page and the rest cut off, a small cut
// in the caller's thread, a bigger one by the worker: an old page and a new
// body on either side of the bound.
struct BodySizeCase {
    const char* name;
    std::uint64_t oldBytes;
    std::size_t newBytes;
};

class HttpBodySize : public HttpClientTest, public ::testing::WithParamInterface<BodySizeCase> {};

TEST_P(HttpBodySize, TheNewBodyReplacesTheOldPageWhole) {
    const BodySizeCase& c = GetParam();
    writeFile(body(), "old");
    // resize_file extends the old page to oldBytes, so large old pages cost no writing.
    std::filesystem::resize_file(body(), c.oldBytes);
    std::string answerBody(c.newBytes, 'b');
    // A line end every 101 bytes keeps the body from being one uniform run.
    for (std::size_t i = 0; i < answerBody.size(); i += 101) answerBody[i] = '\n';
    for (int round = 0; round < 2; ++round) {  // the second one over the first one's body
        SCOPED_TRACE("round " + std::to_string(round));
        server.enqueue(Reply::http("HTTP/1.0 200 OK", answerBody));
        client.Get(server.url("/page"));
        EXPECT_EQ(readFile(body()), answerBody);
        EXPECT_EQ(bodyAtSuccess, answerBody);
        EXPECT_FALSE(bodyOpenAtSuccess);
    }
}

// The bound between a small and a big cut of the old page.
constexpr std::uint64_t kSmall = FileChores::SmallFileBytes;
// Old pages and new bodies sit on each side of kSmall; the 100 MB old page is sparse.
INSTANTIATE_TEST_SUITE_P(Sizes, HttpBodySize,
                         ::testing::Values(BodySizeCase{"SmallOverSmall", 64, 725},
                                           BodySizeCase{"SmallOverTheBound", kSmall, 725},
                                           BodySizeCase{"SmallOverBig", kSmall + 1, 725},
                                           BodySizeCase{"SmallOverSparseHundredMegabytes", 100u << 20, 725},
                                           BodySizeCase{"BigOverSmall", 64, kSmall + 1},
                                           BodySizeCase{"BigOverBig", 3 * kSmall, 2 * kSmall}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClientTest, AnswerDrippedByteByByteArrivesWhole) {
    // The server sends one byte at a time, so the head and body must be gathered across many
    // reads.
    server.enqueue(Reply().drip("HTTP/1.0 200 OK\r\nServer: drip\r\n\r\nbody\r\nend"));
    client.Get(server.url("/x"));
    EXPECT_EQ(successes, std::vector<int>{0});
    EXPECT_EQ(readFile(body()), "body\r\nend");
}

TEST_F(HttpClientTest, HeaderWithBareLineFeedsEnds) {
    // A head whose lines end in bare LF ends at "\n\n", and only the text after that reaches the
    // body file.
    server.enqueue(Reply().send("HTTP/1.0 200 OK\nA: b\n\nbody"));
    client.Get(server.url("/x"));
    EXPECT_EQ(readFile(body()), "body");
}

TEST_F(HttpClientTest, BodyIsDroppedWithoutInputFileMode) {
    // With InputFileMode off, the get still succeeds but no body file is created.
    client.InputFileMode = false;
    server.enqueue(Reply::http("HTTP/1.0 200 OK", "body"));
    client.Get(server.url("/x"));
    EXPECT_EQ(successes, std::vector<int>{0});
    EXPECT_FALSE(std::filesystem::exists(body()));
}

// --- Failures and their texts ---------------------------------------------------------

struct ErrorCase {
    std::string name;
    // Prepares the client and the server, returns the URL to get.
    std::function<std::string(HttpClientTest& t, TestServer& s, TNMHTTP& c, FakeResolver& r)> setUp;
    std::function<std::string(const HttpClientTest& t)> text;
    // When false, the request may reach the server before the failure.
    bool nothingSent;  // the server must see no connection at all
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }


// Each optional helper is created only by the case that needs it and lives until the test ends.
class HttpError : public HttpClientTest, public ::testing::WithParamInterface<ErrorCase> {
public:
    std::optional<StalledListener> stalled;
    std::optional<RefusingPort> refusing;
    std::optional<FileHeldElsewhere> held;
    using HttpClientTest::body;
};

const std::string kOldPage = "the page of the last answer";

TEST_P(HttpError, FailsWithItsTextAndNoEvent) {
    const ErrorCase& c = GetParam();
    // An old page is written so that each case starts with an existing body file.
    writeFile(body(), kOldPage);
    std::string url = c.setUp(*this, server, client, resolver);

    EXPECT_EQ(failureOf(url), c.text(*this));
    // Neither event is raised, only the failure that failureOf reports.
    EXPECT_TRUE(successes.empty());
    EXPECT_TRUE(failures.empty());
    if (c.nothingSent) {
        EXPECT_EQ(server.connectionCount(), 0u);
    }
}

// Returns its argument, so constant texts read like the computed ones.
std::string fixed(const std::string& text) { return text; }

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpError,
    ::testing::Values(
        ErrorCase{"NoSuchHost",
                  [](auto&, auto&, auto&, FakeResolver& r) {
                      // An unknown host and an empty host both give the same text.
                      r.mode = FakeResolver::Mode::NoSuchHost;
                      return std::string("http://nosuch.example/x");
                  },
                  [](auto&) { return fixed("Null Remote Address"); }, true},
        ErrorCase{"EmptyHost", [](auto&, auto&, auto&, auto&) { return std::string("http:///x"); },
                  [](auto&) { return fixed("Null Remote Address"); }, true},
        ErrorCase{"LookupNeverAnswers",
                  [](auto&, auto&, TNMHTTP& c, FakeResolver& r) {
                      r.mode = FakeResolver::Mode::NeverAnswers;
                      // The resolver never answers, so the lookup ends by the small TimeOut.
                      c.TimeOut = 100;
                      return std::string("http://slow.example/x");
                  },
                  [](auto&) { return fixed("Host Lookup Timed Out"); }, true},
        ErrorCase{"ProxyLookupNeverAnswers",
                  [](auto&, TestServer& s, TNMHTTP& c, FakeResolver& r) {
                      r.mode = FakeResolver::Mode::NeverAnswers;
                      c.TimeOut = 100;
                      // The proxy's own name is looked up too, and timing out there also sends
                      // nothing.
                      c.Proxy = "proxy.example";
                      c.ProxyPort = s.port();
                      return s.url("/x");
                  },
                  [](auto&) { return fixed("Host Lookup Timed Out"); }, true},
        ErrorCase{"ConnectNeverCompletes",
                  [](HttpClientTest& t, auto&, TNMHTTP& c, auto&) {
                      // The cast holds because this case runs only in HttpError.
                      auto& e = static_cast<HttpError&>(t);
                      e.stalled.emplace();
                      c.TimeOut = 200;
                      return "http://127.0.0.1:" + std::to_string(e.stalled->port()) + "/x";
                  },
                  [](auto&) { return fixed("Connection Timed out"); }, true},
        // On loopback a refusal comes after the non-blocking connect has started.
        ErrorCase{"Refused",
                  [](HttpClientTest& t, auto&, auto&, auto&) {
                      auto& e = static_cast<HttpError&>(t);
                      e.refusing.emplace();
                      return "http://127.0.0.1:" + std::to_string(e.refusing->port()) + "/x";
                  },
                  [](auto&) { return fixed("Connection Failed"); }, true},
        ErrorCase{"PortZero", [](auto&, auto&, auto&, auto&) { return std::string("http://127.0.0.1:0/x"); },
                  [](auto&) { return fixed("Connection Failed"); }, true},
        ErrorCase{"PortBeyond16BitsIsNotWrapped",
                  [](auto&, TestServer& s, auto&, auto&) {
                      // A port 65536 above the server's is rejected; taken modulo 65536 it would
                      // reach the server, and connectionCount would not be 0.
                      return "http://127.0.0.1:" + std::to_string(s.port() + 65536) + "/x";
                  },
                  [](auto&) { return fixed("Connection Failed"); }, true},
        ErrorCase{"ProxyPortZero",
                  [](auto&, TestServer& s, TNMHTTP& c, auto&) {
                      c.Proxy = "127.0.0.1";
                      c.ProxyPort = 0;
                      return s.url("/x");
                  },
                  [](auto&) { return fixed("Connection Failed"); }, true},
        ErrorCase{"ProxyPortNegative",
                  [](auto&, TestServer& s, TNMHTTP& c, auto&) {
                      c.Proxy = "127.0.0.1";
                      // A negative port is rejected too; wrapped into 16 bits it would reach the
                      // test server.
                      c.ProxyPort = s.port() - 65536;
                      return s.url("/x");
                  },
                  [](auto&) { return fixed("Connection Failed"); }, true},
        ErrorCase{"ProxyPortBeyond16Bits",
                  [](auto&, TestServer& s, TNMHTTP& c, auto&) {
                      c.Proxy = "127.0.0.1";
                      c.ProxyPort = s.port() + 65536;
                      return s.url("/x");
                  },
                  [](auto&) { return fixed("Connection Failed"); }, true},
        ErrorCase{"ProxyHostOver127",
                  [](auto&, TestServer& s, TNMHTTP& c, auto&) {
                      // 128 characters, one over the 127 that the lookup test accepts.
                      c.Proxy = std::string(128, 'p');
                      c.ProxyPort = s.port();
                      return s.url("/x");
                  },
                  [](auto&) { return fixed("Proxy host name longer than 127 characters"); }, true},
        ErrorCase{"UrlWithCrLf", [](auto&, TestServer& s, auto&, auto&) { return s.url("/x HTTP/1.0\r\nX-Evil: 1"); },
                  [](auto&) { return fixed("URL contains a CR, LF or NUL character"); }, true},
        ErrorCase{"UrlWithLoneLf", [](auto&, TestServer& s, auto&, auto&) { return s.url("/x\nX-Evil: 1"); },
                  [](auto&) { return fixed("URL contains a CR, LF or NUL character"); }, true},
        ErrorCase{"UrlWithNul", [](auto&, TestServer& s, auto&, auto&) { return s.url(std::string("/x\0y", 4)); },
                  [](auto&) { return fixed("URL contains a CR, LF or NUL character"); }, true},
        ErrorCase{"BodyFileCannotBeCreated",
                  [](HttpClientTest& t, TestServer& s, TNMHTTP& c, auto&) {
                      // The body file is placed in a directory that does not exist, so it cannot
                      // be created. The request has already been sent by then, so nothingSent is
                      // false.
                      c.Body = (static_cast<HttpError&>(t).body().parent_path() / "missing" / "default.htm").string();
                      s.enqueue(Reply::http("HTTP/1.0 200 OK", "page"));
                      return s.url("/x");
                  },
                  [](const HttpClientTest& t) {
                      auto path = static_cast<const HttpError&>(t).body().parent_path() / "missing" / "default.htm";
                      // The text is the system-code-page message with the path between its two
                      // parts.
                      return inSystemCodePage("ファイル ") + path.string() + inSystemCodePage(" を作成できません");
                  },
                  false},
        ErrorCase{"BodyFileHeldElsewhere",
                  [](HttpClientTest& t, TestServer& s, auto&, auto&) {
                      auto& e = static_cast<HttpError&>(t);
                      // The hold keeps the body file taken by another handle while the client
                      // tries to create it.
                      e.held.emplace(e.body());
                      s.enqueue(Reply::http("HTTP/1.0 200 OK", "page"));
                      return s.url("/x");
                  },
                  [](const HttpClientTest& t) {
                      return inSystemCodePage("ファイル ") + static_cast<const HttpError&>(t).body().string() +
                             inSystemCodePage(" を作成できません");
                  },
                  false},
        ErrorCase{"NoAnswer",
                  [](auto&, TestServer& s, TNMHTTP& c, auto&) {
                      // setIdleTimeout limits how long receiving may go without data; the hanging
                      // reply sends none.
                      c.setIdleTimeout(200);
                      s.enqueue(Reply().hang());
                      return s.url("/x");
                  },
                  [](auto&) { return fixed("Receive Timed Out"); }, false},
        ErrorCase{"AnswerStopsInsideHead",
                  [](auto&, TestServer& s, TNMHTTP& c, auto&) {
                      c.setIdleTimeout(200);
                      // Part of a head, then silence, ends by the idle time-out, not by a close.
                      s.enqueue(Reply().send("HTTP/1.0 200 OK\r\nA: b\r\n").hang());
                      return s.url("/x");
                  },
                  [](auto&) { return fixed("Receive Timed Out"); }, false},
        ErrorCase{"ClosedInsideHead",
                  [](auto&, TestServer& s, auto&, auto&) {
                      // The server closes after part of the head.
                      s.enqueue(Reply().send("HTTP/1.0 200 OK\r\nA: b\r\n"));
                      return s.url("/x");
                  },
                  [](auto&) { return fixed("Connection closed before the response header ended"); }, false},
        ErrorCase{"ClosedWithoutAnswer",
                  [](auto&, TestServer& s, auto&, auto&) {
                      // An empty Reply closes the connection before sending anything.
                      s.enqueue(Reply());
                      return s.url("/x");
                  },
                  [](auto&) { return fixed("Connection closed before the response header ended"); }, false},
        ErrorCase{"ResetInsideBody",
                  [](auto&, TestServer& s, auto&, auto&) {
                      // The reset comes after part of the body, and the text is the system's own
                      // for the connection-reset code.
                      s.enqueue(Reply().send("HTTP/1.0 200 OK\r\n\r\npart of").pause(50ms).reset());
                      return s.url("/x");
                  },
                  [](auto&) { return socketErrorText(connectionResetCode()); }, false},
        ErrorCase{"HeadLineOver64K",
                  [](auto&, TestServer& s, auto&, auto&) {
                      // One header line passes 65536 bytes before its end, and the hang leaves
                      // only that length to end the get.
                      s.enqueue(Reply().send("HTTP/1.0 200 OK\r\nX: " + std::string(70000, 'x')).hang());
                      return s.url("/x");
                  },
                  [](auto&) { return fixed("Response header line longer than 65536 bytes"); }, false},
        ErrorCase{"HeadOver1M",
                  [](auto&, TestServer& s, auto&, auto&) {
                      std::string head = "HTTP/1.0 200 OK\r\n";
                      while (head.size() <= 1100000) head += "X: " + std::string(1000, 'x') + "\r\n";
                      s.enqueue(Reply().send(head).hang());
                      return s.url("/x");
                  },
                  [](auto&) { return fixed("Response header longer than 1048576 bytes"); }, false}),
    [](const auto& info) { return info.param.name; });

// The body file is only touched once the head is complete.
TEST_F(HttpClientTest, FailureBeforeTheHeadEndsLeavesTheLastBody) {
    writeFile(body(), kOldPage);
    // The head is never completed, so the body file must stay as it was.
    server.enqueue(Reply().send("HTTP/1.0 200 OK\r\n"));
    // Any failure text will do here; only the body file's content is checked.
    EXPECT_FALSE(failureOf(server.url("/x")).empty());
    EXPECT_EQ(readFile(body()), kOldPage);
}

// Held elsewhere, the Body file is left as it was: what the client cannot hold it never empties.
TEST_F(HttpClientTest, BodyFileHeldElsewhereKeepsItsContent) {
    writeFile(body(), kOldPage);
    // The file stays held for the whole get.
    FileHeldElsewhere held(body());
    server.enqueue(Reply::http("HTTP/1.0 200 OK", "page"));
    EXPECT_EQ(failureOf(server.url("/x")),
              inSystemCodePage("ファイル ") + body().string() + inSystemCodePage(" を作成できません"));
    // The old page survives the failed get unchanged.
    EXPECT_EQ(readFile(body()), kOldPage);
    EXPECT_TRUE(successes.empty());
}

// A connect that fails at once (TCP to the broadcast address is turned away
// before anything is sent) gives the system's code and its own description.
TEST_F(HttpClientTest, ConnectFailingAtOnceGivesCodeAndDescription) {
    const std::string text = failureOf("http://255.255.255.255/x");
    // The text starts with the decimal code and a colon.
    const std::size_t colon = text.find(':');
    ASSERT_NE(colon, std::string::npos) << text;
    const std::string code = text.substr(0, colon);
    ASSERT_FALSE(code.empty());
    // Everything before the colon must be digits.
    ASSERT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << text;
    // The description is the system's own (wine has none for most socket codes).
    EXPECT_EQ(text, socketErrorText(std::stoi(code)));
}

// A wait that never reports a socket ready for writing, as WSAPoll before
// Windows 10 version 2004 does with a connect that failed: it only lets its
// time pass, after telling `onBlindWait`. Every other wait goes to poll as usual.
class WaitBlindToConnectFailure final : public EventWait {
public:
    // onBlindWait is called each time the connect waits for writing.
    explicit WaitBlindToConnectFailure(std::function<void()> onBlindWait) : onBlindWait_(std::move(onBlindWait)) {}
    WaitEnd waitFd(int fd, short events, int timeoutMs) override {
        // Waits that do not ask for writing go to a real PollWait.
        if (!(events & POLLOUT)) return poll_.waitFd(fd, events, timeoutMs);
        onBlindWait_();
        // A negative time-out is slept as one second, and every write wait ends TimedOut without a
        // result.
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs < 0 ? 1000 : timeoutMs));
        return WaitEnd::TimedOut;
    }
    void pump() override {}
    bool cancelled() const override { return false; }

private:
    std::function<void()> onBlindWait_;
    PollWait poll_;
};

// The connect asks the socket itself now and then, so a refusal the wait
// never reports still ends it as a refusal, long before the time-out. The
// refusal comes only once the connect is waiting: its first handshake is
// dropped by a full accept queue, and the one the system tries again finds
// the port no longer listening.
TEST_F(HttpClientTest, RefusalTheWaitNeverReportsIsStillNoticed) {
    // The test cannot set up its refusal where a listening socket cannot stop listening.
    if (!TestSocket::canStopListening()) GTEST_SKIP() << "a listening socket cannot stop listening here";
    StalledListener stalled;
    bool listening = true;
    // std::exchange makes only the first write wait stop the listener; later waits find listening
    // already false.
    WaitBlindToConnectFailure blind([&] {
        if (std::exchange(listening, false)) stalled.stopListening();
    });
    client.setWait(&blind);
    // The long TimeOut means the test only ends quickly if the refusal is found by asking the
    // socket.
    client.TimeOut = 60000;
    EXPECT_EQ(failureOf("http://127.0.0.1:" + std::to_string(stalled.port()) + "/x"), "Connection Failed");
    // false shows the refusal came only after the connect had started waiting.
    EXPECT_FALSE(listening) << "the connect never waited";
}

// --- Waiting ----------------------------------------------------------------------------

TEST_F(HttpClientTest, HostKeepsBeingPumpedWhileTheServerIsSlow) {
    int pumps = 0;
    // The server answers only after 20 pumps: without them Get would never return.
    PollWait pumping([&] {
        // Release happens once, on the 20th pump.
        if (++pumps == 20) server.release();
    });
    client.setWait(&pumping);
    // The reply is held back until release, so Get can only finish after 20 pumps.
    server.enqueue(Reply().holdUntilReleased().send("HTTP/1.0 200 OK\r\n\r\nslow"));
    client.Get(server.url("/x"));
    EXPECT_GE(pumps, 20);
    EXPECT_EQ(readFile(body()), "slow");
}

struct CancelCase {
    std::string name;
    std::function<std::string(HttpClientTest& t, TestServer& s, FakeResolver& r)> setUp;
    // afterRequest is set for the receive phase, so the cancel waits until the server holds the
    // head.
    bool afterRequest;  // cancel only once the server has the request
};
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }


class HttpCancel : public HttpClientTest, public ::testing::WithParamInterface<CancelCase> {
public:
    std::optional<StalledListener> stalled;
};

TEST_P(HttpCancel, EndsTheWaitWithCancelled) {
    // self is set once cancelling exists, because the hook must reach the wait it belongs to.
    PollWait* self = nullptr;
    PollWait cancelling([&] {
        // Without afterRequest, the first pump cancels. For Receive, pumps only cancel once the
        // server has received a head.
        if (!GetParam().afterRequest || server.headsReceived() > 0) self->cancel();
    });
    self = &cancelling;
    client.setWait(&cancelling);
    std::string url = GetParam().setUp(*this, server, resolver);
    EXPECT_THROW(client.Get(url), Cancelled);
    EXPECT_TRUE(successes.empty());
}

INSTANTIATE_TEST_SUITE_P(Phases, HttpCancel,
                         ::testing::Values(CancelCase{"Lookup",
                                                      [](auto&, auto&, FakeResolver& r) {
                                                          // A lookup that never answers keeps the get in the
                                                          // lookup phase until it is cancelled.
                                                          r.mode = FakeResolver::Mode::NeverAnswers;
                                                          return std::string("http://slow.example/x");
                                                      },
                                                      false},
                                           CancelCase{"Connect",
                                                      [](HttpClientTest& t, auto&, auto&) {
                                                          auto& c = static_cast<HttpCancel&>(t);
                                                          // The stalled listener keeps the connect pending
                                                          // until it is cancelled.
                                                          c.stalled.emplace();
                                                          return "http://127.0.0.1:" +
                                                                 std::to_string(c.stalled->port()) + "/x";
                                                      },
                                                      false},
                                           CancelCase{"Receive",
                                                      [](auto&, TestServer& s, auto&) {
                                                          // The hanging reply keeps the get receiving until it
                                                          // is cancelled.
                                                          s.enqueue(Reply().hang());
                                                          return s.url("/x");
                                                      },
                                                      true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(HttpClientTest, CancelledHostSendsNothing) {
    // The host is already cancelled before Get, so Get throws before any connection reaches the
    // server.
    wait.cancel();
    EXPECT_THROW(client.Get(server.url("/x")), Cancelled);
    EXPECT_EQ(server.connectionCount(), 0u);
}

}  // namespace
}  // namespace vimbrel::test
