// Hostile and broken servers against the HTTP client: each case is played by
// the loopback test server, and the client must end the exchange the way the
// case says without ever reporting more than actually arrived.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/event_wait.h"
#include "platform/failure.h"
#include "platform/http_client.h"
#include "platform/network_session.h"
#include "platform/resolver.h"
#include "tests/support/named_cases.h"
#include "tests/support/testdata/temp_dir.h"
#include "tests/support/testdata/test_server.h"
#include "tests/support/testdata/test_socket.h"

namespace vimbrel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLineBound = 65536;
constexpr std::size_t kHeadBound = 1048576;
const std::string kLineTooLong = "Response header line longer than 65536 bytes";
const std::string kHeadTooLong = "Response header longer than 1048576 bytes";
const std::string kCutHead = "Connection closed before the response header ended";
const std::string kCutBody = "Connection closed before the response body ended";
const std::string kLastPage = "the page of the last answer";

// A string literal with every byte, NULs included.
template <std::size_t N>
std::string bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// A "200 OK" head of exactly `size` bytes, its empty line included.
std::string headOfSize(std::size_t size) {
    std::string head = "HTTP/1.0 200 OK\r\n";
    std::size_t left = size - head.size() - 2;
    while (left > 0) {
        std::size_t line = std::min<std::size_t>(left, 1000);
        if (left - line != 0 && left - line < 10) line = left - 10;  // room for one more whole line
        head += "X-Fill: " + std::string(line - 10, 'x') + "\r\n";
        left -= line;
    }
    return head + "\r\n";
}

// "200 OK", `count` header lines of about `lineSize` bytes, the empty line.
std::string headOfLines(int count, std::size_t lineSize) {
    std::string head = "HTTP/1.0 200 OK\r\n";
    for (int i = 0; i < count; ++i) {
        std::string name = "X-Line-" + std::to_string(i) + ": ";
        head += name + std::string(lineSize > name.size() + 2 ? lineSize - name.size() - 2 : 1, 'v') + "\r\n";
    }
    return head + "\r\n";
}

// Bytes of every value but LF, so they never hold a line end.
std::string binaryWithoutLineFeed(std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        char c = static_cast<char>(i % 256);
        out += c == '\n' ? '\0' : c;
    }
    return out;
}

enum class Peer { Server, Refusing, NoSuchHost };
enum class Outcome { Success, FailureEvent, Error };

struct HostileCase {
    std::string name;
    Reply reply;
    Outcome outcome = Outcome::Error;
    std::string text;                  // Error: the Failure's text
    int status = 0;                    // Success, FailureEvent: the final status
    std::optional<std::string> body;   // the Body file afterwards; nullopt: the last page, untouched
    Peer peer = Peer::Server;
    int idleMs = 10000;                // a watchdog unless the case is about the idle bound
    std::optional<std::string> releaseOnceBodyIs;  // lets holdUntilReleased() pass once the Body file is this long

    HostileCase idle(int ms) && {
        idleMs = ms;
        return std::move(*this);
    }
    HostileCase releaseOnce(std::string content) && {
        releaseOnceBodyIs = std::move(content);
        return std::move(*this);
    }
};

HostileCase make(std::string name, Reply reply, Outcome outcome, std::string text, int status,
                 std::optional<std::string> body) {
    HostileCase c;
    c.name = std::move(name);
    c.reply = std::move(reply);
    c.outcome = outcome;
    c.text = std::move(text);
    c.status = status;
    c.body = std::move(body);
    return c;
}
HostileCase success(std::string name, Reply reply, int status, std::string body) {
    return make(std::move(name), std::move(reply), Outcome::Success, {}, status, std::move(body));
}
HostileCase failureEvent(std::string name, Reply reply, int status, std::string body) {
    return make(std::move(name), std::move(reply), Outcome::FailureEvent, {}, status, std::move(body));
}
HostileCase error(std::string name, Reply reply, std::string text, std::optional<std::string> body = std::nullopt) {
    return make(std::move(name), std::move(reply), Outcome::Error, std::move(text), 0, std::move(body));
}
HostileCase unreachable(std::string name, Peer peer, std::string text) {
    HostileCase c = error(std::move(name), Reply(), std::move(text));
    c.peer = peer;
    return c;
}

class NoSuchHostResolver : public Resolver {
public:
    std::shared_ptr<ResolveState> start(const std::string&) override {
        auto state = std::make_shared<ResolveState>();
        state->complete({});
        return state;
    }
};

class HttpHostile : public ::testing::TestWithParam<HostileCase> {
protected:
    HttpHostile() : wait([this] { onPump(); }) {
        client.Body = body().string();
        client.InputFileMode = true;
        client.TimeOut = 5000;
        client.setWait(&wait);
        client.setResolver(&resolver);
        client.setIdleTimeout(GetParam().idleMs);
        client.OnSuccess = [this](int code) {
            successes.push_back(code);
            bodyAtEvent = readFile(body());
        };
        client.OnFailure = [this](int status) {
            failures.push_back(status);
            bodyAtEvent = readFile(body());
        };
    }

    std::filesystem::path body() const { return dir.file("default.htm"); }

    void onPump() {
        // A case that keeps the client busy without end is cut off here instead of hanging the suite.
        if (Clock::now() - started > 20s) wait.cancel();
        // By its size: on Windows nobody may read the Body file while the client writes it.
        // Its content is checked at the end.
        const auto& want = GetParam().releaseOnceBodyIs;
        std::error_code unknown;
        if (want && !released && std::filesystem::file_size(body(), unknown) == want->size() && !unknown) {
            released = true;
            server.release();
        }
    }

    TempDir dir;
    TestServer server;
    std::optional<RefusingPort> refusing;
    NoSuchHostResolver resolver;
    PollWait wait;
    TNMHTTP client;
    Clock::time_point started = Clock::now();
    bool released = false;
    std::vector<int> successes;
    std::vector<int> failures;
    std::string bodyAtEvent;
};

TEST_P(HttpHostile, EndsAsTheCaseSaysAndNeverReportsMoreThanArrived) {
    const HostileCase& c = GetParam();
    writeFile(body(), kLastPage);
    std::string url;
    switch (c.peer) {
        case Peer::Server:
            server.enqueue(c.reply);
            url = server.url("/x");
            break;
        case Peer::Refusing:
            refusing.emplace();
            url = "http://127.0.0.1:" + std::to_string(refusing->port()) + "/x";
            break;
        case Peer::NoSuchHost:
            url = "http://nosuch.example/x";
            break;
    }

    std::string raised;
    try {
        client.Get(url);
    } catch (const Cancelled&) {
        FAIL() << "the exchange was still running after 20 s";
    } catch (const Failure& e) {
        raised = e.what();
    }

    switch (c.outcome) {
        case Outcome::Success:
            EXPECT_EQ(raised, "");
            EXPECT_EQ(successes, std::vector<int>{0});
            EXPECT_TRUE(failures.empty());
            break;
        case Outcome::FailureEvent:
            EXPECT_EQ(raised, "");
            EXPECT_TRUE(successes.empty());
            EXPECT_EQ(failures, std::vector<int>{c.status});
            break;
        case Outcome::Error:
            EXPECT_EQ(raised, c.text);
            EXPECT_TRUE(successes.empty()) << "a broken exchange must not be reported as a success";
            EXPECT_TRUE(failures.empty());
            break;
    }
    if (c.outcome != Outcome::Error) {
        EXPECT_EQ(client.lastStatus(), c.status);
        EXPECT_EQ(bodyAtEvent, c.body.value_or(kLastPage)) << "the event came before the body was complete";
    }
    EXPECT_EQ(readFile(body()), c.body.value_or(kLastPage));
    EXPECT_FALSE(openHere(body())) << "the Body file was left open";
    if (c.peer != Peer::Server) {
        EXPECT_EQ(server.connectionCount(), 0u);
    } else {
        // Ended by the client, also where the server would keep it open.
        EXPECT_NO_THROW(server.request(0));
    }
}

const std::string kOk = "HTTP/1.0 200 OK\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpHostile,
    ::testing::Values(
        // Cut before the head ends: never a success, and the last page stays.
        error("ClosedWithZeroBytes", Reply(), kCutHead),
        error("StatusLineOnly", Reply().send("HTTP/1.0 200 OK\r\n"), kCutHead),
        error("StatusLineWithoutLineEnd", Reply().send("HTTP/1.0 200 OK"), kCutHead),
        error("HeaderWithoutEmptyLine", Reply().send("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n"), kCutHead),
        error("LoneCrsDoNotEndTheHead", Reply().send("HTTP/1.0 200 OK\r\r\rbody"), kCutHead),
        error("RawBinaryNoStatusLine", Reply().send(bytes("GIF89a\x00\x02\x00\x01\xf7\x00\x00\xff\r\x00")), kCutHead),
        error("RawBinaryNoLineEndOver64K", Reply().send(binaryWithoutLineFeed(100000)), kLineTooLong),

        // A head in odd shapes: the status is the second field or 0, and 0 is a success.
        success("NoStatusLineJustText", Reply().send("hello\r\n\r\n"), 0, ""),
        success("NegativeStatus", Reply().send("HTTP/1.0 -12 OK\r\n\r\nbody"), 0, "body"),
        success("StatusNotDigits", Reply().send("HTTP/1.0 abc\r\n\r\nbody"), 0, "body"),
        // Read into 32 bits these would wrap to 200 and to a negative number.
        failureEvent("TenDigitStatusWrappingTo200", Reply().send("HTTP/1.0 4294967496 OK\r\n\r\nbody"), 1000000000,
                     "body"),
        failureEvent("TenDigitStatusWrappingNegative", Reply().send("HTTP/1.0 2147483848 OK\r\n\r\nbody"), 1000000000,
                     "body"),
        success("NulInsideHeader", Reply().send(bytes("HTTP/1.0 200 OK\r\nX-A: a\0b\r\n\0X-B: c\r\n\r\nbody")), 200,
                "body"),
        success("LoneCrInsideHeader", Reply().send("HTTP/1.0 200 OK\r\nX-A: a\rb\r\nX-B: \r\r\n\r\nbody"), 200,
                "body"),
        failureEvent("LoneCrInsideStatusLine", Reply().send("HTTP/1.0 404 Not\rFound\r\n\r\nbody"), 404, "body"),

        // Bounds on the head: one line, the whole head, and a head that never ends.
        error("HeaderLineOf200K",
              Reply().send("HTTP/1.0 200 OK\r\nX-Big: " + std::string(200 * 1024, 'x') + "\r\n\r\nbody"),
              kLineTooLong),
        // The bound holds however the line is cut into reads: here between its CR and LF.
        success("HeaderLineAtTheBoundSplitBeforeItsLineFeed",
                Reply()
                    .send("HTTP/1.0 200 OK\r\nX: " + std::string(kLineBound - 3, 'x') + "\r")
                    .pause(100ms)
                    .send("\n\r\nbody"),
                200, "body"),
        error("HeaderLineOneOverTheBound",
              Reply().send("HTTP/1.0 200 OK\r\nX: " + std::string(kLineBound - 2, 'x') + "\r\n\r\nbody"),
              kLineTooLong),
        success("TenThousandHeaderLinesUnderTheBound", Reply().send(headOfLines(10000, 40) + "body"), 200, "body"),
        error("TenThousandHeaderLinesOverTheBound", Reply().send(headOfLines(10000, 110) + "body"), kHeadTooLong),
        success("HeadExactlyAtTheBound", Reply().send(headOfSize(kHeadBound) + "body"), 200, "body"),
        // The head's end comes in the read that takes it over the bound.
        error("HeadOneOverTheBoundEndingInItsLastRead",
              Reply()
                  .send(headOfSize(kHeadBound + 1).substr(0, kHeadBound - 1))
                  .pause(100ms)
                  .send(headOfSize(kHeadBound + 1).substr(kHeadBound - 1) + "body"),
              kHeadTooLong),
        error("HeaderLinesNeverEnd", Reply().send("HTTP/1.0 200 OK\r\n").flood("X-More: yes\r\n"), kHeadTooLong),
        error("HeaderLineNeverEnds", Reply().send("HTTP/1.0 200 OK\r\nX-More: ").flood("yes"), kLineTooLong),

        // Slow servers: slow is fine as long as bytes keep coming; silence ends at the idle bound.
        // Ten gaps of 100 ms outlast the bound together, never one by one.
        success("BodyDripsEvery100ms", Reply().send(kOk).drip("abcdefghij", 100ms), 200, "abcdefghij").idle(800),
        error("AcceptsAndNeverAnswers", Reply().hang(), "Receive Timed Out").idle(300),
        error("StallsInsideBody", Reply().send(kOk + "part").hang(), "Receive Timed Out", "part").idle(300),

        // A reset is a failure, never the end of the body, however much of it came.
        error("ResetBeforeAnswer", Reply().reset(), socketErrorText(connectionResetCode())),
        error("ResetInsideHead", Reply().send("HTTP/1.0 200 OK\r\nA: b\r\n").reset(), socketErrorText(connectionResetCode())),
        error("ResetInsideBody", Reply().send(kOk + "part of").holdUntilReleased().reset(), socketErrorText(connectionResetCode()),
              "part of")
            .releaseOnce("part of"),
        error("ResetAfterTheWholeBody", Reply().send(kOk + "whole body").holdUntilReleased().reset(),
              socketErrorText(connectionResetCode()), "whole body")
            .releaseOnce("whole body"),

        // A valid Content-Length ends the body, and the client closes the connection
        // itself: a proxy asked to keep it alive (squid does) never closes it.
        success("ContentLengthMetWhileTheConnectionStaysOpen",
                Reply::http("HTTP/1.1 200 OK", "body", {"Connection: keep-alive", "Content-Length: 4"}).hang(), 200,
                "body"),
        success("ContentLengthMetByteByByteWhileOpen",
                Reply().drip("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789").hang(), 200, "0123456789"),
        success("ContentLengthOfManyReadsWhileOpen",
                Reply().send("HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n").repeat("0123456789abcdef", 65536).hang(),
                200, [] {
                    std::string all;
                    for (int i = 0; i < 65536; ++i) all += "0123456789abcdef";
                    return all;
                }()),
        success("ZeroContentLengthWhileOpen", Reply::http("HTTP/1.1 200 OK", "", {"Content-Length: 0"}).hang(), 200, ""),
        failureEvent("ErrorPageWithContentLengthWhileOpen",
                     Reply::http("HTTP/1.1 503 Service Unavailable", "down", {"Content-Length: 4"}).hang(), 503, "down"),
        success("BytesBeyondContentLengthAreNotWritten",
                Reply::http("HTTP/1.1 200 OK", "body and more", {"Content-Length: 4"}).hang(), 200, "body"),
        success("BytesBeyondContentLengthInALaterReadAreNotWritten",
                Reply::http("HTTP/1.0 200 OK", "bo", {"Content-Length: 4"}).pause(50ms).send("dy and more"), 200,
                "body"),
        // Lengths that say nothing plain leave the body running to the close, or to the idle bound.
        error("ContentLengthsThatDisagreeWhileOpenRunToTheIdleBound",
              Reply::http("HTTP/1.1 200 OK", "body", {"Content-Length: 4", "Content-Length: 5"}).hang(),
              "Receive Timed Out", "body")
            .idle(300),
        error("ContentLengthNotANumberWhileOpenRunsToTheIdleBound",
              Reply::http("HTTP/1.1 200 OK", "body", {"Content-Length: 4 bytes"}).hang(), "Receive Timed Out", "body")
            .idle(300),
        // A huge length is held to, not allocated: what arrived is the body.
        error("HugeContentLengthClosedShort",
              Reply::http("HTTP/1.0 200 OK", "short", {"Content-Length: 999999999999999999"}), kCutBody, "short"),
        error("HugeContentLengthWhileOpenRunsToTheIdleBound",
              Reply::http("HTTP/1.1 200 OK", "short", {"Content-Length: 999999999999999999"}).hang(),
              "Receive Timed Out", "short")
            .idle(300),
        success("ContentLengthBeyond64BitsIsIgnored",
                Reply::http("HTTP/1.0 200 OK", "body", {"Content-Length: 18446744073709551620"}), 200, "body"),

        // A body shorter than the length its head announced was cut off, closed cleanly or not.
        error("ClosedShortOfContentLength", Reply::http("HTTP/1.0 200 OK", "short", {"Content-Length: 100"}), kCutBody,
              "short"),
        error("ClosedShortOfContentLengthAnyCase",
              Reply::http("HTTP/1.0 404 Not Found", "short", {"content-LENGTH:  100 "}), kCutBody, "short"),
        success("ContentLengthMet", Reply::http("HTTP/1.0 200 OK", "body", {"Content-Length: 4"}), 200, "body"),

        error("ClosedShortOfContentLengthGivenTwice",
              Reply::http("HTTP/1.0 200 OK", "short", {"Content-Length: 100", "Content-Length: 100"}), kCutBody,
              "short"),
        // A length the head does not state plainly holds the server to nothing: the body is what came.
        success("ContentLengthNotANumberIsIgnored",
                Reply::http("HTTP/1.0 200 OK", "body", {"Content-Length: lots"}), 200, "body"),
        success("ContentLengthsThatDisagreeAreIgnored",
                Reply::http("HTTP/1.0 200 OK", "body", {"Content-Length: 100", "Content-Length: 4"}), 200, "body"),
        success("NoContentNeedsNoBodyWhateverItsContentLength",
                Reply::http("HTTP/1.0 204 No Content", "", {"Content-Length: 100"}), 204, ""),

        // No server at all.
        unreachable("Refused", Peer::Refusing, "Connection Failed"),
        unreachable("UnresolvableName", Peer::NoSuchHost, "Null Remote Address")),
    CaseName());

}  // namespace
}  // namespace vimbrel::test
