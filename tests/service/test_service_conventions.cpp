// What operators and web pages expect of the service: dates and validators,
// the client behind a trusted front, the access log, the process's metrics.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/failure.h"
#include "service/access_log.h"
#include "service/http_caching.h"
#include "service/location_service.h"
#include "service/trusted_fronts.h"
#include "tests/service/mmdb_writer.h"
#include "tests/service/service_test_support.h"
#include "tests/support/named_cases.h"
#include "tests/support/testdata/eventually.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {
namespace {

using namespace vimbrel::service;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Shared by the formatting, parsing and conditional-request tables, so one instant is checked by
// all three; it falls on a Sunday, so the table can try every day-name form.
constexpr std::time_t kRfcExample = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT, as RFC 9110 writes it

// --- Dates and validators -------------------------------------------------------------------

TEST(HttpDate, IsTheImfFixdate) {
    // Formatting must give the fixed-width IMF-fixdate with a two-digit day, English day and month
    // names and the GMT suffix; the epoch and a leap day check the zero time and 29 February.
    EXPECT_EQ(httpDate(kRfcExample), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(httpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
}

// One row of the parse table: name labels the case for CaseName, text is the field value, and when
// is the expected instant, or nullopt where parseHttpDate must refuse.
struct DateCase {
    std::string name, text;
    std::optional<std::time_t> when;
};
class HttpDates : public ::testing::TestWithParam<DateCase> {};

TEST_P(HttpDates, AreReadInTheThreeFormsAndNothingElse) {
    // Comparing optionals checks both outcomes at once: a refused row must give nullopt, and an
    // accepted form must give the exact second, so a form that drifts by one second fails.
    EXPECT_EQ(parseHttpDate(GetParam().text), GetParam().when);
}

// All three forms must map to the same instant, and surrounding spaces are trimmed; another zone,
// trailing text, a list of two dates or an impossible day must each be refused rather than read in
// part.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpDates,
    ::testing::Values(DateCase{"ImfFixdate", "Sun, 06 Nov 1994 08:49:37 GMT", kRfcExample},
                      DateCase{"Rfc850", "Sunday, 06-Nov-94 08:49:37 GMT", kRfcExample},
                      DateCase{"Asctime", "Sun Nov  6 08:49:37 1994", kRfcExample},
                      DateCase{"SpacesAround", "  Sun, 06 Nov 1994 08:49:37 GMT ", kRfcExample},
                      DateCase{"Empty", "", std::nullopt},
                      DateCase{"NotADate", "yesterday", std::nullopt},
                      DateCase{"OtherZone", "Sun, 06 Nov 1994 08:49:37 PST", std::nullopt},
                      DateCase{"TrailingText", "Sun, 06 Nov 1994 08:49:37 GMT; length=12", std::nullopt},
                      DateCase{"TwoMembers", "Sun, 06 Nov 1994 08:49:37 GMT, Mon, 07 Nov 1994 08:49:37 GMT", std::nullopt},
                      DateCase{"BadDay", "Sun, 36 Nov 1994 08:49:37 GMT", std::nullopt}),
    CaseName());

// The two request fields, where an empty string means the field was not sent, and whether the
// answer should be 304.
struct ConditionCase {
    std::string name, ifNoneMatch, ifModifiedSince;
    bool notModified;
};
class Conditions : public ::testing::TestWithParam<ConditionCase> {};

// The tag "abc", last modified at the RFC's example time.
TEST_P(Conditions, GiveA304AsRfc9110SaysForGet) {
    const ConditionCase& c = GetParam();
    // The resource tag is passed quoted, as it stands in an ETag field, so the Unquoted row checks
    // that a bare abc does not match it.
    EXPECT_EQ(notModified(c.ifNoneMatch, c.ifModifiedSince, "\"abc\"", kRfcExample), c.notModified);
}

// Tags compare weakly, so W/"abc" matches the strong "abc"; a list splits only on commas outside
// quotes; an If-Modified-Since at or after the modification time gives 304, one second earlier
// does not, and an unreadable date is ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, Conditions,
    ::testing::Values(
        ConditionCase{"Nothing", "", "", false},
        ConditionCase{"SameTag", "\"abc\"", "", true},
        ConditionCase{"OtherTag", "\"abd\"", "", false},
        ConditionCase{"InAList", "\"x\", \"abc\" ,\"y\"", "", true},
        ConditionCase{"CommaInsideATag", "\"a,\"abc\"\"", "", false},
        ConditionCase{"WeakMatchesStrong", "W/\"abc\"", "", true},
        ConditionCase{"Star", "*", "", true},
        ConditionCase{"Unquoted", "abc", "", false},
        ConditionCase{"SinceThen", "", "Sun, 06 Nov 1994 08:49:37 GMT", true},
        ConditionCase{"SinceLater", "", "Mon, 07 Nov 1994 08:49:37 GMT", true},
        ConditionCase{"SinceBefore", "", "Sun, 06 Nov 1994 08:49:36 GMT", false},
        ConditionCase{"SinceNotADate", "", "now", false},
        // If-None-Match decides alone when sent.
        ConditionCase{"OtherTagAndSinceThen", "\"abd\"", "Sun, 06 Nov 1994 08:49:37 GMT", false},
        ConditionCase{"SameTagAndSinceBefore", "\"abc\"", "Sun, 06 Nov 1994 08:49:36 GMT", true}),
    CaseName());

// --- Trusted fronts -------------------------------------------------------------------------

struct FrontFlagCase {
    // The value as an operator would give it for one trusted front.
    std::string text;
    bool accepted;
};
class FrontFlags : public ::testing::TestWithParam<FrontFlagCase> {};

// Accepted text must leave the set non-empty. Refused text must throw Failure, so reaching
// ADD_FAILURE means add returned without throwing.
TEST_P(FrontFlags, TakeOnlyAddressesAndNetworks) {
    TrustedFronts fronts;
    if (GetParam().accepted) {
        EXPECT_NO_THROW(fronts.add(GetParam().text));
        EXPECT_FALSE(fronts.empty());
    } else {
        try {
            fronts.add(GetParam().text);
            ADD_FAILURE() << "accepted " << GetParam().text;
        } catch (const Failure& e) {
            // Only a fragment of the message is matched, so the quoted input and any prefix may
            // change without breaking the test.
            EXPECT_NE(std::string(e.what()).find("is not an IP address or network"), std::string::npos) << e.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrontFlags,
    ::testing::Values(FrontFlagCase{"127.0.0.1", true}, FrontFlagCase{"10.0.0.0/8", true},
                      FrontFlagCase{"10.1.2.3/8", true}, FrontFlagCase{"0.0.0.0/0", true},
                      FrontFlagCase{"::1", true}, FrontFlagCase{"2001:db8::/32", true},
                      FrontFlagCase{" 192.168.0.0/16 ", true}, FrontFlagCase{"", false},
                      FrontFlagCase{"localhost", false}, FrontFlagCase{"nginx.example", false},
                      FrontFlagCase{"10.0.0.0/33", false}, FrontFlagCase{"2001:db8::/129", false},
                      FrontFlagCase{"10.0.0.0/", false}, FrontFlagCase{"/8", false},
                      FrontFlagCase{"10.0.0.0/8x", false}, FrontFlagCase{"10.0.0.0/-1", false},
                      FrontFlagCase{"[::1]", false}, FrontFlagCase{"127.0.0.1:80", false},
                      FrontFlagCase{"10.0.0.300", false}),
    [](const auto& info) {
        std::string name;
        // gtest names allow only letters, digits and underscores, so every other byte becomes an
        // underscore. The cast to unsigned char keeps isalnum's argument in range for high bytes.
        for (char c : info.param.text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        // The index prefix keeps names unique and non-empty, for example for the empty text and
        // for texts that differ only in punctuation.
        return "N" + std::to_string(info.index) + "_" + name;
    });

struct ForwardedCase {
    // peer is the connecting address, forwardedFor the X-Forwarded-For value, and client the
    // address text the lookup must report.
    std::string name, peer, forwardedFor, client;
};
class ForwardedClients : public ::testing::TestWithParam<ForwardedCase> {};

// Trusted: 127.0.0.1 and 10.0.0.0/8.
TEST_P(ForwardedClients, AreTheRightmostUntrustedHop) {
    TrustedFronts fronts;
    fronts.add("127.0.0.1");
    fronts.add("10.0.0.0/8");
    const ForwardedCase& c = GetParam();
    // parseIpLiteral's result is dereferenced directly, so every row's peer must be a valid
    // address literal.
    EXPECT_EQ(fronts.clientOf(*parseIpLiteral(c.peer), c.forwardedFor).text(), c.client);
}

// The list is walked from the right: trusted hops are skipped and the first untrusted one is the
// client, or the leftmost if all are trusted. A mapped IPv4 is reported plain. An element that is
// not a bare address and is reached during the walk makes the peer the client. Garbage left of the
// client is never reached.
INSTANTIATE_TEST_SUITE_P(
    Table, ForwardedClients,
    ::testing::Values(ForwardedCase{"UntrustedPeerIsItsOwn", "203.0.113.9", "8.8.8.8", "203.0.113.9"},
                      ForwardedCase{"TrustedWithoutField", "127.0.0.1", "", "127.0.0.1"},
                      ForwardedCase{"OneHop", "127.0.0.1", "8.8.8.8", "8.8.8.8"},
                      ForwardedCase{"ForgedOnTheLeftIgnored", "127.0.0.1", "1.2.3.4, 8.8.8.8", "8.8.8.8"},
                      ForwardedCase{"InnerFrontsSkipped", "127.0.0.1", "8.8.8.8, 10.0.0.7, 10.1.1.1", "8.8.8.8"},
                      ForwardedCase{"EveryHopTrusted", "127.0.0.1", "10.0.0.5, 10.0.0.6", "10.0.0.5"},
                      ForwardedCase{"Ipv6", "127.0.0.1", "2001:db8::1", "2001:db8::1"},
                      ForwardedCase{"MappedIpv4", "127.0.0.1", "::ffff:8.8.8.8", "8.8.8.8"},
                      ForwardedCase{"SpacesAndEmptyElements", "127.0.0.1", " , 8.8.8.8 ,, ", "8.8.8.8"},
                      ForwardedCase{"GarbageLeftOfTheClient", "127.0.0.1", "garbage, 8.8.8.8", "8.8.8.8"},
                      ForwardedCase{"GarbageIsThePeer", "127.0.0.1", "garbage", "127.0.0.1"},
                      ForwardedCase{"GarbageOnTheRightIsThePeer", "127.0.0.1", "8.8.8.8, garbage", "127.0.0.1"},
                      ForwardedCase{"PortIsThePeer", "127.0.0.1", "8.8.8.8:4711", "127.0.0.1"},
                      ForwardedCase{"BracketsAreThePeer", "127.0.0.1", "[2001:db8::1]", "127.0.0.1"},
                      ForwardedCase{"TrustedNetworkPeer", "10.9.8.7", "8.8.4.4", "8.8.4.4"}),
    CaseName());

// --- Over HTTP ----------------------------------------------------------------------------------

const std::string kMap = "/map/color=1/border=1/lon=0/mark=37.4,-122.1/proj=rect/format=.gif";

std::string get(const std::string& target, const std::string& fields = "") {
    // Connection: close makes each exchange end with its answer. Extra fields must each end in
    // CRLF, and the last CRLF closes the head.
    return "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + fields + "\r\n";
}

// A service on the fixture data whose resolver holds "held.example" at a gate.
class Conventions : public ::testing::Test {
protected:
    // Members are built in declaration order, so dir and data exist before options() reads their
    // paths, and held exists before the service can call the resolver. Subclasses pass their own
    // limits to the same constructor.
    explicit Conventions(ServerLimits limits = RunningService::testLimits()) : data(dir), service(options(), limits) {}
    // The gate is opened before the members are destroyed, so a resolver call still waiting at it
    // can return and the service can stop.
    ~Conventions() override { held.open(); }
    ServiceOptions options() {
        ServiceOptions o;
        // Only the IPv4 fixture database is loaded for these tests.
        o.databases = {data.flatV4.string()};
        o.atlas = data.atlas.string();
        Resolver fake = fakeResolver({{"held.example", {"8.8.8.8"}}});
        // The lookup of held.example goes through held before the fake answers, so a test can keep
        // that request in progress until it opens the gate. Every other name goes straight to the
        // fake.
        o.resolver = [this, fake](const std::string& name) {
            if (name == "held.example") held.pass();
            return fake(name);
        };
        return o;
    }
    Answer ask(const std::string& request, const std::string& from = "") {
        // from sets the local address the test connects from, so a test can pose as different
        // clients on loopback.
        return splitAnswer(httpExchange(service.port(), request, from));
    }
    bool logged(const std::string& text) {
        // The service's log lines are polled with eventually, because a line may be written after
        // the answer has reached the client.
        return eventually([&] {
            for (const auto& l : service.logLines())
                if (l.find(text) != std::string::npos) return true;
            return false;
        });
    }
    TempDir dir;
    FixtureData data;
    Gate held;
    RunningService service;
};

struct DatedCase {
    std::string name, request;
    int status;
};
// Combines the running-service fixture with a table of requests and expected statuses.
class EveryAnswer : public Conventions, public ::testing::WithParamInterface<DatedCase> {};

TEST_P(EveryAnswer, CarriesTheDate) {
    const auto before = std::time(nullptr);
    Answer a = ask(GetParam().request);
    // The time is read on both sides of the exchange, so at one-second resolution the server's
    // Date must fall between the two readings.
    const auto after = std::time(nullptr);
    EXPECT_EQ(a.status, GetParam().status) << a.head;
    std::optional<std::time_t> date = parseHttpDate(fieldOf(a.head, "Date"));
    ASSERT_TRUE(date) << a.head;
    // Reformatting the parsed time and comparing the result with the text checks the field uses
    // the IMF-fixdate form, not one of the two other forms parseHttpDate also reads.
    EXPECT_EQ(fieldOf(a.head, "Date"), httpDate(*date));
    EXPECT_GE(*date, before);
    EXPECT_LE(*date, after);
}

// The rows cover 200, 304, 404, 400 and 414 answers, including refusals of a malformed head and an
// over-long request line, so every kind of answer must carry Date.
INSTANTIATE_TEST_SUITE_P(
    Table, EveryAnswer,
    ::testing::Values(DatedCase{"Index", get("/"), 200}, DatedCase{"Page", get("/cgi-bin/ip2ll?name=8.8.8.8"), 200},
                      DatedCase{"Json", get("/json?name=8.8.8.8"), 200}, DatedCase{"Map", get(kMap), 200},
                      DatedCase{"NotModified", get(kMap, "If-None-Match: *\r\n"), 304},
                      DatedCase{"Metrics", get("/metrics"), 200}, DatedCase{"NotFound", get("/nowhere"), 404},
                      DatedCase{"BadMap", get("/map/lon=999"), 400},
                      DatedCase{"MalformedHead", "GET / HTTP/1.1\r\nno colon\r\n\r\n", 400},
                      DatedCase{"LineTooLong", get("/" + std::string(10000, 'a')), 414}),
    CaseName());

TEST_F(Conventions, MapsCarryTheirValidatorsAndAreKeptADay) {
    Answer a = ask(get(kMap));
    ASSERT_EQ(a.status, 200);
    // Maps are cached for a day, with a strong tag of sixteen hex digits and the atlas file's
    // modification time as Last-Modified.
    EXPECT_EQ(fieldOf(a.head, "Cache-Control"), "public, max-age=86400");
    const std::string etag = fieldOf(a.head, "ETag");
    EXPECT_TRUE(std::regex_match(etag, std::regex("\"[0-9a-f]{16}\""))) << etag;  // strong: no W/
    // file_clock and system_clock may have different epochs, so the write time is converted to
    // system time before it becomes a time_t for httpDate.
    const auto atlasTime = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(data.atlas));
    EXPECT_EQ(fieldOf(a.head, "Last-Modified"), httpDate(std::chrono::system_clock::to_time_t(atlasTime)));

    // The same path is the same tag, drawn or kept; another path another.
    EXPECT_EQ(fieldOf(ask(get(kMap)).head, "ETag"), etag);
    // A query string leaves the tag unchanged, so the tag follows the path alone; a different mark
    // in the path gives a different tag.
    EXPECT_EQ(fieldOf(ask(get(kMap + "?x=1")).head, "ETag"), etag);
    EXPECT_NE(fieldOf(ask(get("/map/color=1/border=1/lon=0/mark=1,1/proj=rect/format=.gif")).head, "ETag"), etag);
    // Location pages and JSON name addresses that move: never kept.
    EXPECT_EQ(fieldOf(ask(get("/json?name=8.8.8.8")).head, "ETag"), "");
    // fieldOf reads an absent field as empty, so these lines check that location pages and JSON
    // carry no validator or caching field.
    EXPECT_EQ(fieldOf(ask(get("/cgi-bin/ip2ll?name=8.8.8.8")).head, "Cache-Control"), "");
}

struct RevalidationCase {
    std::string name;
    std::string fields;  // with the map's tag for "TAG" and its Last-Modified for "LM"
    int status;
};
// Combines the running-service fixture with a table of conditional fields and expected statuses.
class Revalidation : public Conventions, public ::testing::WithParamInterface<RevalidationCase> {};

TEST_P(Revalidation, Gives304WithTheValidatorsAndNoBody) {
    // The first, unconditional answer supplies the tag, Last-Modified and body that later answers
    // are compared against.
    Answer first = ask(get(kMap));
    std::string fields = GetParam().fields;
    // Each placeholder is replaced wherever it occurs, looping on find until none is left, so a
    // row may name the tag or date more than once.
    for (auto [from, to] : {std::pair<std::string, std::string>{"TAG", fieldOf(first.head, "ETag")},
                            {"LM", fieldOf(first.head, "Last-Modified")}})
        for (std::size_t at; (at = fields.find(from)) != std::string::npos;) fields.replace(at, from.size(), to);
    // GET and HEAD must revalidate the same way. replace puts the method in place of the three
    // letters of GET, whatever the new method's length.
    for (const std::string method : {"GET", "HEAD"}) {
        std::string request = get(kMap, fields);
        request.replace(0, 3, method);
        Answer a = ask(request);
        EXPECT_EQ(a.status, GetParam().status) << method << "\n" << a.head;
        EXPECT_EQ(fieldOf(a.head, "ETag"), fieldOf(first.head, "ETag")) << method;
        EXPECT_EQ(fieldOf(a.head, "Cache-Control"), "public, max-age=86400") << method;
        // A 304 keeps the validators and the caching field but sends no body, length or type. A
        // 200 to HEAD has no body, so only GET bodies are compared with the first answer.
        if (a.status == 304) {
            EXPECT_EQ(a.body, "");
            EXPECT_EQ(fieldOf(a.head, "Content-Length"), "");
            EXPECT_EQ(fieldOf(a.head, "Content-Type"), "");
        } else if (method == "GET") {
            EXPECT_EQ(a.body, first.body);
        }
    }
}

// Tags may come weak, in a list or split over repeated fields. A tag that does not match gives 200
// even when If-Modified-Since alone would give 304.
INSTANTIATE_TEST_SUITE_P(
    Table, Revalidation,
    ::testing::Values(RevalidationCase{"SameTag", "If-None-Match: TAG\r\n", 304},
                      RevalidationCase{"WeakFormOfTheTag", "If-None-Match: W/TAG\r\n", 304},
                      RevalidationCase{"TagInAList", "If-None-Match: \"0000000000000000\", TAG\r\n", 304},
                      RevalidationCase{"TagInASecondField", "If-None-Match: \"0\"\r\nIf-None-Match: TAG\r\n", 304},
                      RevalidationCase{"Star", "If-None-Match: *\r\n", 304},
                      RevalidationCase{"OtherTag", "If-None-Match: \"0000000000000000\"\r\n", 200},
                      RevalidationCase{"SinceLastModified", "If-Modified-Since: LM\r\n", 304},
                      RevalidationCase{"SinceLongAgo", "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n", 200},
                      RevalidationCase{"SinceNotADate", "If-Modified-Since: soon\r\n", 200},
                      RevalidationCase{"OtherTagWinsOverSince",
                                       "If-None-Match: \"0000000000000000\"\r\nIf-Modified-Since: LM\r\n", 200}),
    CaseName());

struct JsonErrorCase {
    std::string name, request;
    int status;
};
// Combines the running-service fixture with a table of /json requests, including requests that
// must be refused.
class JsonEverywhere : public Conventions, public ::testing::WithParamInterface<JsonErrorCase> {};

// Every answer on /json, refusals included, must be JSON that any origin may read, and each
// refusal must carry an error string.
TEST_P(JsonEverywhere, IsJsonForAnyOrigin) {
    Answer a = ask(GetParam().request);
    EXPECT_EQ(a.status, GetParam().status) << a.head;
    EXPECT_EQ(fieldOf(a.head, "Access-Control-Allow-Origin"), "*") << a.head;
    EXPECT_EQ(fieldOf(a.head, "Content-Type"), "application/json") << a.head;
    Json j = Json::parse(a.body);  // throws on anything but JSON
    if (a.status != 200) {
        EXPECT_TRUE(j.at("error").is_string()) << a.body;
    }
}

// A name that is not a host name and a request with no name still get 200. A wrong method, an
// over-long target, a malformed head and an oversize head are refused with their own statuses, all
// as JSON.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonEverywhere,
    ::testing::Values(JsonErrorCase{"Located", get("/json?name=8.8.8.8"), 200},
                      JsonErrorCase{"NotAName", get("/json?name=a!b"), 200},
                      JsonErrorCase{"OwnAddress", get("/json"), 200},
                      JsonErrorCase{"Post", "POST /json?name=8.8.8.8 HTTP/1.1\r\nHost: x\r\n\r\n", 405},
                      JsonErrorCase{"TenKilobyteName", get("/json?name=" + std::string(10000, 'a')), 414},
                      JsonErrorCase{"MalformedHead", "GET /json?name=8.8.8.8 HTTP/1.1\r\nno colon\r\n\r\n", 400},
                      JsonErrorCase{"HeadTooLarge", get("/json?name=8.8.8.8", "X: " + std::string(10000, 'b') + "\r\n"),
                                    431}),
    CaseName());

// The index and the map are no JSON: their refusals stay text.
TEST_F(Conventions, OtherRefusalsStayText) {
    // The target has the same length as the JSON table's over-long one, so only the path decides
    // whether a refusal is text or JSON.
    Answer a = ask(get("/" + std::string(10000, 'a')));
    EXPECT_EQ(a.status, 414);
    EXPECT_EQ(fieldOf(a.head, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(fieldOf(a.head, "Access-Control-Allow-Origin"), "");
}

// --- The client behind a trusted front ----------------------------------------------------------

ServerLimits frontLimits(std::size_t perClient) {
    ServerLimits l = RunningService::testLimits();
    l.trustedFronts.add("127.0.0.1");
    l.maxConnectionsPerClient = perClient;
    // A long head timeout keeps the idle connections that send no head open while a test runs.
    l.headTimeout = 600s;
    return l;
}

class BehindAFront : public Conventions {
protected:
    BehindAFront() : Conventions(frontLimits(1)) {}
    Json ownAddress(const std::string& from, const std::string& forwardedFor) {
        // Asks /json with no name, so the answer describes the client the service sees. An empty
        // forwardedFor sends no X-Forwarded-For field at all.
        Answer a = ask(get("/json", forwardedFor.empty() ? "" : "X-Forwarded-For: " + forwardedFor + "\r\n"), from);
        EXPECT_EQ(a.status, 200) << a.head;
        return Json::parse(a.body);
    }
};

TEST_F(BehindAFront, JsonWithoutANameAnswersForTheForwardedClient) {
    Json viaFront = ownAddress("127.0.0.1", "203.0.113.7, 8.8.8.8");
    EXPECT_EQ(viaFront.at("name"), "8.8.8.8");
    EXPECT_EQ(viaFront.at("addresses")[0].at("city"), "Mountain View");
    // The access log credits the request to the forwarded client, not to the front.
    EXPECT_TRUE(logged("8.8.8.8 - - ["));
    // Two fields are one list, in order.
    Answer twoFields =
        ask(get("/json", "X-Forwarded-For: 8.8.8.8\r\nX-Forwarded-For: 8.8.4.4, 127.0.0.1\r\n"), "127.0.0.1");
    EXPECT_EQ(Json::parse(twoFields.body).at("name"), "8.8.4.4");
    // The front's own request, without the field: its address.
    EXPECT_EQ(ownAddress("127.0.0.1", "").at("name"), "127.0.0.1");
}

TEST_F(BehindAFront, AForgedFieldFromAnUntrustedClientIsIgnored) {
    Json forged = ownAddress("127.0.0.2", "8.8.8.8");
    EXPECT_EQ(forged.at("name"), "127.0.0.2");
    EXPECT_EQ(forged.at("addresses")[0].at("problem"), "it is a loopback address");
    EXPECT_TRUE(logged("127.0.0.2 - - ["));
    // No log line may credit the request to the forged address.
    for (const auto& l : service.logLines()) EXPECT_EQ(l.find("8.8.8.8 - - ["), std::string::npos) << l;
}

// Cap 1: a forwarded client with a request in progress is refused a second
// one, while another client and the front itself go on, over many connections.
TEST_F(BehindAFront, EachForwardedClientHasItsOwnCapAndTheFrontNone) {
    auto holder = std::async(std::launch::async, [&] {
        return ask(get("/json?name=held.example", "X-Forwarded-For: 1.1.1.1\r\n"), "127.0.0.1");
    });
    // Waiting for one entry makes sure the request is inside the resolver, and so holds the cap,
    // before the second request is sent.
    ASSERT_TRUE(held.waitUntilEntered(1));

    Answer refused = ask(get("/json?name=8.8.8.8", "X-Forwarded-For: 1.1.1.1\r\n"), "127.0.0.1");
    EXPECT_EQ(refused.status, 503);
    EXPECT_NE(refused.body.find("too many connections from your address"), std::string::npos) << refused.body;
    EXPECT_TRUE(logged("refused a request from 1.1.1.1: 1 of its requests are in progress"));
    // Exactly one refusal is counted for the per-client cap.
    EXPECT_EQ(service.server().connectionCounts().refusedPerClient, 1u);

    std::vector<TestSocket> frontConnections;  // idle, from the front: not capped
    // Three idle connections from the front's own address would break a cap of one if the front
    // were counted as a client.
    for (int i = 0; i < 3; ++i) frontConnections.push_back(connectLoopback(service.port(), "127.0.0.1"));
    Answer other = ask(get("/json?name=8.8.8.8", "X-Forwarded-For: 8.8.4.4\r\n"), "127.0.0.1");
    EXPECT_EQ(other.status, 200) << other.head;

    // Opening the gate lets the held lookup finish; get() then waits for that answer.
    held.open();
    EXPECT_EQ(holder.get().status, 200);
    // Its request answered, the client has its place again.
    EXPECT_EQ(ask(get("/json?name=8.8.8.8", "X-Forwarded-For: 1.1.1.1\r\n"), "127.0.0.1").status, 200);
}

// Cap 1 without fronts: a connection that the server is closing, its answer
// sent, does not count for its address, though the client has not closed yet.
class CappedAtOne : public Conventions {
protected:
    // The lambda builds the limits in place, so the base constructor receives a cap of one with no
    // fronts.
    CappedAtOne() : Conventions([] {
        ServerLimits l = RunningService::testLimits();
        l.maxConnectionsPerClient = 1;
        return l;
    }()) {}
};

TEST_F(CappedAtOne, AClosingConnectionFreesItsPlaceAtOnce) {
    for (int round = 0; round < 3; ++round) {
        TestSocket first = connectLoopback(service.port(), "127.0.0.2");
        // An HTTP/1.0 request without keep-alive makes the server close after it answers.
        sendAll(first, "GET / HTTP/1.0\r\n\r\n");
        EXPECT_EQ(splitAnswer(readUntilClosed(first)).status, 200);  // the server's side is shut
        // `first` stays open: the server lingers on it.
        Answer next = ask(get("/"), "127.0.0.2");
        // A 503 here would mean the lingering connection still counted against 127.0.0.2.
        EXPECT_EQ(next.status, 200) << round << "\n" << next.body;
    }
    // Three rounds without a refusal show the place is freed each time, not only the first.
    EXPECT_EQ(service.server().connectionCounts().refusedPerClient, 0u);
}

// --- /metrics -----------------------------------------------------------------------------------

std::optional<double> sampleOf(const std::string& metrics, const std::string& series) {
    // The series is matched at a line start and followed by a space, so a name that is the prefix
    // of a longer one cannot match. Because of the leading newline, a series on the very first
    // line is not found.
    std::size_t at = metrics.find("\n" + series + " ");
    if (at == std::string::npos) return std::nullopt;
    // The offset of two skips the newline and the space. stod reads the number and stops at the
    // end of the line.
    return std::stod(metrics.substr(at + series.size() + 2));
}

TEST_F(Conventions, MetricsSayTheReloadsTheVersionAndTheProcess) {
    auto metrics = [&] { return ask(get("/metrics")).body; };
    // Read before the first scrape. The service loaded its data before this, so the first load
    // time cannot pass it by more than the one second allowed for fractions.
    const double startedAt = static_cast<double>(std::time(nullptr));
    std::string m = metrics();
    // A fresh service reports both result labels at zero.
    EXPECT_EQ(sampleOf(m, "vimbrel_reloads_total{result=\"ok\"}"), 0.0) << m;
    EXPECT_EQ(sampleOf(m, "vimbrel_reloads_total{result=\"refused\"}"), 0.0);
    const auto firstLoad = sampleOf(m, "vimbrel_last_reload_success_timestamp_seconds");
    ASSERT_TRUE(firstLoad);
    EXPECT_LE(*firstLoad, startedAt + 1);
    EXPECT_EQ(sampleOf(m, "vimbrel_build_info{version=\"" + std::string(serviceVersionNumber()) + "\"}"), 1.0);

    // One good reload, then the file is overwritten with junk so the next reload must fail. That
    // gives one ok and one refused, and the success timestamp stays at the good reload.
    service.service().reopenDatabases();
    writeFile(data.flatV4, "not a database");
    EXPECT_THROW(service.service().reopenDatabases(), Failure);
    m = metrics();
    EXPECT_EQ(sampleOf(m, "vimbrel_reloads_total{result=\"ok\"}"), 1.0);
    EXPECT_EQ(sampleOf(m, "vimbrel_reloads_total{result=\"refused\"}"), 1.0);
    EXPECT_GE(sampleOf(m, "vimbrel_last_reload_success_timestamp_seconds"), firstLoad);

    const auto resident = sampleOf(m, "process_resident_memory_bytes");
    const auto virtualSize = sampleOf(m, "process_virtual_memory_bytes");
    ASSERT_TRUE(resident && virtualSize) << m;
    // Loose bounds for a live process: more than a megabyte resident, and no more resident than
    // virtual.
    EXPECT_GT(*resident, 1e6);
    EXPECT_LE(*resident, *virtualSize);
    EXPECT_GE(sampleOf(m, "process_cpu_seconds_total").value_or(-1), 0.0);
    const auto start = sampleOf(m, "process_start_time_seconds");
    ASSERT_TRUE(start);
    EXPECT_LE(*start, startedAt + 1);
    // The process start must come before the scrape and within a day of it.
    EXPECT_GT(*start, startedAt - 24 * 3600);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // process_max_fds must report the soft limit on open files.
    EXPECT_EQ(sampleOf(m, "process_max_fds"), static_cast<double>(limit.rlim_cur));
    // This process holds at least the listening socket and the scrape's two ends.
    EXPECT_GE(sampleOf(m, "process_open_fds").value_or(0), 3.0);
    // value_or supplies a failing value when the series is missing, for both bounds.
    EXPECT_LT(sampleOf(m, "process_open_fds").value_or(1e9), static_cast<double>(limit.rlim_cur));
    // Each family needs its TYPE line; the trailing space stops a family name from matching a
    // longer one.
    for (const char* family : {"process_resident_memory_bytes", "process_cpu_seconds_total", "vimbrel_reloads_total",
                               "vimbrel_build_info"})
        EXPECT_NE(m.find(std::string("# TYPE ") + family + " "), std::string::npos) << family;
}

// --- The access log -----------------------------------------------------------------------------

struct LogCase {
    std::string name;
    // The fields of one request as the log receives them. The table fills them as address, request
    // line, status, bytes, referrer, user agent and time.
    LogEntry entry;
    std::string line;
};

class LogLine : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogLine, IsOneCombinedLogFormatLine) {
    // formatLogLine must give exactly one line with no trailing newline, in the combined format
    // with a +0000 zone.
    EXPECT_EQ(formatLogLine(GetParam().entry), GetParam().line);
}

// 2000-10-10 13:55:36 UTC
constexpr std::time_t kWhen = 971186136;

// A missing request line, referrer or user agent prints as a dash, and so do zero bytes. Quotes
// and backslashes get a backslash, other bytes outside printable ASCII become \x and two hex
// digits, and a field longer than 512 bytes is cut and ends in three dots.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogLine,
    ::testing::Values(
        LogCase{"Plain", {"10.0.0.1", "GET /a HTTP/1.1", 200, 2326, "http://x/", "Mozilla/4.08", kWhen},
                R"(10.0.0.1 - - [10/Oct/2000:13:55:36 +0000] "GET /a HTTP/1.1" 200 2326 "http://x/" "Mozilla/4.08")"},
        LogCase{"NothingSentNoHeaders", {"::1", "HEAD / HTTP/1.0", 200, 0, "", "", kWhen},
                R"(::1 - - [10/Oct/2000:13:55:36 +0000] "HEAD / HTTP/1.0" 200 - "-" "-")"},
        LogCase{"NoRequestLine", {"10.0.0.1", "", 408, 0, "", "", kWhen},
                R"(10.0.0.1 - - [10/Oct/2000:13:55:36 +0000] "-" 408 - "-" "-")"},
        LogCase{"QuotesBackslashesControlAndHighBytes",
                {"10.0.0.1", "GET /\"a\\b\r\n\x82 HTTP/1.0", 400, 12, "\"", "ua\x7f", kWhen},
                R"(10.0.0.1 - - [10/Oct/2000:13:55:36 +0000] "GET /\"a\\b\x0d\x0a\x82 HTTP/1.0" 400 12 "\"" "ua\x7f")"},
        LogCase{"LongFieldCut", {"10.0.0.1", std::string(600, 'a'), 414, 0, "", "", kWhen},
                "10.0.0.1 - - [10/Oct/2000:13:55:36 +0000] \"" + std::string(512, 'a') + "...\" 414 - \"-\" \"-\""}),
    CaseName());

// Writes go through the open handle, so after the rename they land in the moved file until reopen
// creates a new file at the path.
TEST(AccessLogFile, TakesANewFileAtItsNameWhenReopened) {
    TempDir dir;
    const auto path = dir.file("access.log");
    AccessLog log(path.string());
    log.write("one");
    log.write("two");
    std::filesystem::rename(path, dir.file("access.log.1"));  // as logrotate moves it
    log.write("three");                                        // still the moved file
    log.reopen();
    log.write("four");
    EXPECT_EQ(readFile(dir.file("access.log.1")), "one\ntwo\nthree\n");
    EXPECT_EQ(readFile(path), "four\n");

    // Nowhere to write: said at once, and the old file goes on.
    std::filesystem::remove(path);
    // Without write permission on the folder, reopen cannot create the removed file again.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (::access(dir.path().c_str(), W_OK) != 0) {  // as root any folder is writable
        EXPECT_THROW(log.reopen(), Failure);
        log.write("five");
        // After the failed reopen the log keeps its current handle, the file just removed, so five
        // does not reach access.log.1.
        EXPECT_EQ(readFile(dir.file("access.log.1")), "one\ntwo\nthree\n");
    }
    // Restores permissions so the folder can be cleaned up and the next check fails only for the
    // missing folder.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    // The constructor throws at once when the path cannot be opened, rather than at the first
    // write.
    EXPECT_THROW(AccessLog((dir.path() / "no-such-folder" / "access.log").string()), Failure);
}

TEST(ServerRequestLog, GoesApartFromTheMessages) {
    std::mutex mutex;
    std::vector<std::string> messages, requests;
    ServerLimits limits = RunningService::testLimits();
    limits.maxConnectionsPerClient = 1;
    // The constructor's callback receives the server's messages; request lines go to the sink set
    // with logRequestsWith.
    HttpServer server(
        [&](const std::string& l) {
            std::lock_guard lock(mutex);
            messages.push_back(l);
        },
        limits);
    // Every request is answered 200 with the two-byte body ok, which the request-line check below
    // relies on.
    server.serve({[](const HttpRequest&) -> Routed { return HttpResponse{200, "text/plain", "ok", {}}; }});
    server.logRequestsWith([&](const std::string& l) {
        std::lock_guard lock(mutex);
        requests.push_back(l);
    });
    // Port 0 lets the system pick a free port; listen returns the one chosen.
    const std::uint16_t port = server.listen("127.0.0.1", 0);
    server.start();
    TestSocket idle = connectLoopback(port, "127.0.0.2");
    EXPECT_EQ(splitAnswer(httpExchange(port, get("/logged"), "127.0.0.2")).status, 503);  // a message
    idle.close();
    // Waiting for the server to see the close keeps the second exchange from being refused too.
    ASSERT_TRUE(eventually([&] { return server.openConnections() == 0; }));
    EXPECT_EQ(splitAnswer(httpExchange(port, get("/logged"), "127.0.0.2")).status, 200);
    server.stop();
    std::lock_guard lock(mutex);
    // Only the served request is a request line, and the refused connection appears once among the
    // messages.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("\"GET /logged HTTP/1.1\" 200 2"), std::string::npos) << requests[0];
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("refused a connection from 127.0.0.2"), std::string::npos) << messages[0];
}

}  // namespace
}  // namespace vimbrel::test
