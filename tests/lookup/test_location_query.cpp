/*
 * Tests how a search turns a location page into map requests, and how map links are built from
 * single lines. The page client saves the answer to the location request as a file in the working
 * folder. The grep scans that file line by line. Each matching line goes through GrepMatch into a
 * map link, which the map client fetches into its own file. SearchTest wires these parts to
 * TestServer instances acting as the service and a proxy. The tests then check the request lines
 * each server got, the map file seen at each map success, and which failures Search raises or
 * swallows.
 */
#include "lookup/location_query.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/event_wait.h"
#include "platform/failure.h"
#include "tests/support/named_cases.h"
#include "tests/support/system_text.h"
#include "tests/support/testdata/temp_dir.h"
#include "tests/support/testdata/test_server.h"

namespace vimbrel::test {
namespace {

const std::string kPrefixTail = "map/color=1/border=1lat=35.70000/lon=139.76700/";

// The result ends at the first CRLF. When there is none, find gives npos and substr keeps the
// whole string.
std::string firstLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }

// The request lines of all requests the server got, in the order they arrived.
std::vector<std::string> firstLines(const TestServer& server) {
    std::vector<std::string> lines;
    for (const auto& r : server.requests()) lines.push_back(firstLine(r));
    return lines;
}

// --- The map link from one line -------------------------------------------------------

struct LinkCase {
    std::string name;
    std::string line;
    std::string link;  // what follows the map link prefix
};

class MapLinkFromLine : public ::testing::TestWithParam<LinkCase> {};

// The expected link runs from the first "mark" to the end of the line, minus the last two bytes.
// For "…/mark" that is "mark" less two bytes, so "ma". Without any "mark", the whole line less two
// bytes is used.
TEST_P(MapLinkFromLine, TakesTheMarkPartLessTheLastTwoBytes) {
    const std::string base = "http://maps.example:8053/";
    EXPECT_EQ(buildMapLink(base, GetParam().line), base + kPrefixTail + GetParam().link);
}

// In "MarkPart" the two bytes dropped are the closing quote and ">". In "FirstMarkCounts" they are
// "!!", and everything from the first "mark" on is kept, including the second one.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapLinkFromLine,
    ::testing::Values(
        LinkCase{"MarkPart", "<img src=\"http://maps.example:8053/x/mark=35.1,139.2\">", "mark=35.1,139.2"},
        LinkCase{"FirstMarkCounts", "http://maps.example:8053/mark=1/mark=2!!", "mark=1/mark=2"},
        LinkCase{"WithoutMarkWholeLine", "see http://maps.example:8053/plain.gif!!", "see http://maps.example:8053/plain.gif"},
        LinkCase{"LastTwoBytesWhateverTheyAre", "http://maps.example:8053/mark=9\x82\xa0", "mark=9"},
        LinkCase{"MarkAtTheEnd", "http://maps.example:8053/mark", "ma"}),
    CaseName());

// Only the shape of the built-in URLs is checked, so the test holds whatever hosts are compiled
// in.
TEST(LookupConstants, BuiltInPrefixAndBaseUseTheCompiledInHosts) {
    EXPECT_TRUE(locationRequestPrefix().starts_with("http://"));
    EXPECT_TRUE(locationRequestPrefix().ends_with("/cgi-bin/ip2ll?name="));
    EXPECT_TRUE(mapServiceBase().starts_with("http://"));
    EXPECT_TRUE(mapServiceBase().ends_with("/"));
    EXPECT_EQ(mapLinkPrefix("http://m/"), "http://m/" + kPrefixTail);
}

// --- Search against the test server ---------------------------------------------------

// The components wired as the window wires them, with the test server as both
// services and a second one as the proxy. The service answers the page request
// with `page` and each map request with "GIF:" + its request line.
class SearchTest : public ::testing::Test {
protected:
    // Both clients write their bodies to files in the working folder and poll through the same
    // wait. The responder answers any head that names the location path with `page` and
    // `pageStatus`. Every other head gets "GIF:" plus its request line, so each map arrival names
    // the request that produced it.
    SearchTest() {
        for (TNMHTTP* client : {&pageClient, &mapClient}) {
            client->InputFileMode = true;
            client->setWait(&wait);
            client->setIdleTimeout(10000);  // a watchdog against a hanging exchange
        }
        pageClient.Body = folder + kPageFileName;
        mapClient.Body = folder + kMapFileName;
        grep.setWait(&wait);
        // `lookup` is still empty when this handler is set. The lambda only dereferences it when a
        // match arrives, which happens during Search, after makeLookup.
        grep.OnMatch = [this](TGrep& sender, RE_LineInfo_t& info) { lookup->GrepMatch(sender, info); };
        mapClient.OnSuccess = [this](int) { arrivals.push_back(readFile(dir.file(kMapFileName))); };
        auto responder = [this](const std::string& head) {
            if (head.find("/cgi-bin/ip2ll?name=") != std::string::npos) return Reply::http(pageStatus, page);
            return Reply::http("HTTP/1.0 200 OK", "GIF:" + firstLine(head));
        };
        service.setResponder(responder);
        proxy.setResponder(responder);
        // Both the location prefix and the map base point at `service`. The proxy is reached only
        // when the search fields name it.
        config = LookupConfig{service.url("/cgi-bin/ip2ll?name="), service.url("/"), folder};
        makeLookup();
    }

    // This rebuilds the lookup from the current `config`, so a test that changes `config` must
    // call it again. The field reader hands out fieldsByRead[i] for the i-th read and `fields`
    // after that. For example, with one override, read 0 gets the override and read 1 onward gets
    // `fields`.
    void makeLookup() {
        lookup.emplace(pageClient, grep, mapClient, mapLink, config, [this] {
            std::size_t i = fieldReads++;
            return i < fieldsByRead.size() ? fieldsByRead[i] : fields;
        });
    }

    // A page line offering a map with the given mark value.
    std::string mapLine(const std::string& mark) const {
        // The link taken from this line is "mark=" followed by the value. The trailing `">` is
        // exactly the two bytes that get dropped.
        return "<img src=\"" + config.mapBase + "map/x/mark=" + mark + "\">";
    }
    // A direct request carries only the path. The proxied form below carries the whole URL, which
    // is what a proxy receives. Both end with the suffix added after the link.
    std::string mapRequestLine(const std::string& mark) const {
        return "GET /" + kPrefixTail + "mark=" + mark + "/proj=rect/format=.gif HTTP/1.0";
    }
    std::string proxiedMapRequestLine(const std::string& mark) const {
        return "GET " + config.mapBase + kPrefixTail + "mark=" + mark + "/proj=rect/format=.gif HTTP/1.0";
    }

    // Gives the text of a Failure from Search, or an empty string when it raises none. Exceptions
    // not derived from Failure pass through to the test.
    std::string failureOfSearch() {
        try {
            lookup->Search();
        } catch (const Failure& e) {
            return e.what();
        }
        return {};
    }

    // `dir` is declared before `folder` so that it is built before folder's initializer reads its
    // path.
    TempDir dir;
    // As the working folder is given: with the system's separator at its end ("\" on Windows).
    std::string folder = dir.path().string() + static_cast<char>(std::filesystem::path::preferred_separator);
    TestServer service;
    TestServer proxy;
    PollWait wait;
    TNMHTTP pageClient;
    TGrep grep;
    TNMHTTP mapClient;
    std::string mapLink;
    LookupConfig config;
    // This is optional so that makeLookup can emplace a new lookup over the old one.
    std::optional<LocationLookup> lookup;

    SearchFields fields;                     // what the window shows
    std::vector<SearchFields> fieldsByRead;  // overrides `fields` for the first reads
    // The count runs across every search in a test; it is never reset.
    std::size_t fieldReads = 0;
    std::string pageStatus = "HTTP/1.0 200 OK";
    std::string page;
    std::vector<std::string> arrivals;  // the map file at each success of the map client
};

struct HostCase {
    std::string name;
    std::string host;
    std::string requestLine;
};

class SearchHost : public SearchTest, public ::testing::WithParamInterface<HostCase> {};

// The host goes into the URL without encoding. An empty host leaves "name=" followed directly by
// the separating space. Search itself sets the page client's timeout to 5000, because the fixture
// leaves it unset.
TEST_P(SearchHost, IsAppendedToThePrefixUnchanged) {
    fields.host = GetParam().host;
    lookup->Search();
    EXPECT_EQ(firstLines(service), std::vector<std::string>{GetParam().requestLine});
    EXPECT_EQ(pageClient.TimeOut, 5000);
}

// For "SpacesKept", the two trailing spaces of the host plus the separating space give three
// spaces before "HTTP/1.0".
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchHost,
    ::testing::Values(HostCase{"Empty", "", "GET /cgi-bin/ip2ll?name= HTTP/1.0"},
                      HostCase{"Name", "www.example.org", "GET /cgi-bin/ip2ll?name=www.example.org HTTP/1.0"},
                      HostCase{"SpacesKept", " a b  ", "GET /cgi-bin/ip2ll?name= a b   HTTP/1.0"}),
    CaseName());

struct PortCase {
    std::string name;
    std::string port;
};

class SearchBadProxyPort : public SearchTest, public ::testing::WithParamInterface<PortCase> {};

// A port that doesn't parse fails the search before either server is connected, and the proxy
// settings of the page client stay at their defaults. The message is the quoted port followed by
// text in the system code page.
TEST_P(SearchBadProxyPort, StopsBeforeAnyRequest) {
    fields = {"host", true, "127.0.0.1", GetParam().port};
    EXPECT_EQ(failureOfSearch(), "'" + GetParam().port + inSystemCodePage("' は整数ではありません"));
    EXPECT_EQ(service.connectionCount(), 0u);
    EXPECT_EQ(proxy.connectionCount(), 0u);
    EXPECT_EQ(pageClient.Proxy, "");  // nothing half set
    EXPECT_EQ(pageClient.ProxyPort, 0);
}

// The "Trailing" case shows that even a trailing space after the digits is refused.
INSTANTIATE_TEST_SUITE_P(Cases, SearchBadProxyPort,
                         ::testing::Values(PortCase{"Letters", "abc"}, PortCase{"Empty", ""},
                                           PortCase{"Trailing", "80 "}),
                         CaseName());

TEST_F(SearchTest, MapLinesBecomeMapRequestsInLineOrder) {
    page = "<html>\r\n" + mapLine("1,1") + "\r\n" +
           "no link here\r\n" +
           mapLine("2,2") + " and again " + config.mapBase + "!!\r\n" +  // twice on one line: one request
           "Http://" + service.authority() + "/ another case\r\n" +
           mapLine("3,3") + "\r\n</html>\r\n";
    lookup->Search();
    EXPECT_EQ(firstLines(service),
              (std::vector<std::string>{"GET /cgi-bin/ip2ll?name= HTTP/1.0", mapRequestLine("1,1"),
                                        mapRequestLine("2,2\"> and again " + config.mapBase),
                                        mapRequestLine("3,3")}));
    ASSERT_EQ(arrivals.size(), 3u);
    EXPECT_EQ(arrivals[0], "GIF:" + mapRequestLine("1,1"));
    EXPECT_EQ(arrivals[2], "GIF:" + mapRequestLine("3,3"));
    EXPECT_EQ(mapLink, config.mapBase + kPrefixTail + "mark=3,3");
    EXPECT_EQ(mapClient.TimeOut, 5000);
}

// A page holding only the first ten characters of the map base matches nothing. Search ends
// without failure after the single page request. This page uses bare LF line ends.
TEST_F(SearchTest, PageWithoutMapLinesGivesNoMapRequest) {
    page = "<html>\nnothing to see\n" + config.mapBase.substr(0, 10) + "\n</html>";
    EXPECT_EQ(failureOfSearch(), "");
    EXPECT_EQ(service.connectionCount(), 1u);
    EXPECT_TRUE(arrivals.empty());
}

// A matching line without "mark" sends the whole line less its last two bytes, here "see
// <base>plain.gif".
TEST_F(SearchTest, MapLineWithoutMarkSendsTheWholeLineLessTwoBytes) {
    page = "see " + config.mapBase + "plain.gif!!\n";
    lookup->Search();
    ASSERT_EQ(service.connectionCount(), 2u);
    EXPECT_EQ(mapLink, config.mapBase + kPrefixTail + "see " + config.mapBase + "plain.gif");
    EXPECT_EQ(firstLine(service.request(1)),
              "GET /" + kPrefixTail + "see " + config.mapBase + "plain.gif/proj=rect/format=.gif HTTP/1.0");
}

// A 404 answer is still saved and scanned, so its map line is fetched.
TEST_F(SearchTest, ErrorPageIsScannedLikeAnyOther) {
    pageStatus = "HTTP/1.0 404 Not Found";
    page = mapLine("4,4") + "\n";
    lookup->Search();
    EXPECT_EQ(arrivals, std::vector<std::string>{"GIF:" + mapRequestLine("4,4")});
}

// The second search clears the checkbox but still goes through the proxy set by the first, and its
// proxy port is never parsed. Each of the first two searches makes a page request and a map
// request through the proxy, which gives the four proxy connections.
TEST_F(SearchTest, ProxyIsKeptAfterUncheckingAndDroppedByAnEmptyHost) {
    page = mapLine("5,5") + "\n";
    fields = {"first", true, "127.0.0.1", std::to_string(proxy.port())};
    lookup->Search();
    fields.host = "second";
    fields.proxyUse = false;
    fields.proxyPort = "not read while unchecked";
    lookup->Search();
    EXPECT_EQ(service.connectionCount(), 0u);
    EXPECT_EQ(firstLines(proxy),
              (std::vector<std::string>{"GET " + config.locationPrefix + "first HTTP/1.0", proxiedMapRequestLine("5,5"),
                                        "GET " + config.locationPrefix + "second HTTP/1.0",
                                        proxiedMapRequestLine("5,5")}));

    // Checking the box with an empty proxy host sends the third search direct again, so the proxy
    // count stays at four.
    fields = {"third", true, "", "0"};  // checked with an empty host: direct again
    lookup->Search();
    EXPECT_EQ(firstLines(service),
              (std::vector<std::string>{"GET /cgi-bin/ip2ll?name=third HTTP/1.0", mapRequestLine("5,5")}));
    EXPECT_EQ(proxy.connectionCount(), 4u);
}

// A page request that fails raises "Connection Failed". The page file left by an earlier answer is
// neither overwritten nor scanned, so no map request reaches the service.
TEST_F(SearchTest, FailedPageRequestLeavesAsFailureAndScansNothing) {
    RefusingPort refusing;
    config.locationPrefix = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/cgi-bin/ip2ll?name=";
    makeLookup();
    writeFile(dir.file(kPageFileName), mapLine("6,6") + "\n");  // the page of an earlier answer
    EXPECT_EQ(failureOfSearch(), "Connection Failed");
    EXPECT_EQ(service.connectionCount(), 0u);
    EXPECT_EQ(readFile(dir.file(kPageFileName)), mapLine("6,6") + "\n");
}

// A map request that fails ends the scan silently; the map of the line before
// stays blended, and the failed one leaves no map file behind.
TEST_F(SearchTest, FailedMapRequestEndsTheScanSilently) {
    // Three connections are made: the page and the first two map requests. Closing the second map
    // request without an answer stops the scan before the third line.
    page = mapLine("1,1") + "\n" + mapLine("2,2") + "\n" + mapLine("3,3") + "\n";
    service.setResponder([this](const std::string& head) {
        if (head.find("/cgi-bin/") != std::string::npos) return Reply::http("HTTP/1.0 200 OK", page);
        if (head.find("mark=2,2") != std::string::npos) return Reply();  // closes without an answer
        return Reply::http("HTTP/1.0 200 OK", "GIF:" + firstLine(head));
    });
    EXPECT_EQ(failureOfSearch(), "");
    EXPECT_EQ(service.connectionCount(), 3u);  // no request for the third line
    EXPECT_EQ(arrivals, std::vector<std::string>{"GIF:" + mapRequestLine("1,1")});
    EXPECT_FALSE(std::filesystem::exists(dir.file(kMapFileName)));
}

// The first field read, made by Search, gets the direct settings. Every later read, including the
// one for the first map request, gets a checked proxy with port "abc". That parse failure ends the
// scan without a map connection and without setting the map client's proxy.
TEST_F(SearchTest, BadProxyPortAtTheMapRequestEndsTheScanSilently) {
    page = mapLine("1,1") + "\n" + mapLine("2,2") + "\n";
    fieldsByRead = {SearchFields{"host", false, "", ""}};  // read by the Search
    fields = {"host", true, "127.0.0.1", "abc"};            // changed before the map request reads it
    EXPECT_EQ(failureOfSearch(), "");
    EXPECT_EQ(service.connectionCount(), 1u);
    EXPECT_EQ(proxy.connectionCount(), 0u);
    EXPECT_EQ(mapClient.Proxy, "");
}

// The page lands in elsewhere.htm, so the page file the lookup reads is missing. That read failure
// is swallowed after the one page request.
TEST_F(SearchTest, UnreadablePageFileIsSwallowed) {
    page = mapLine("1,1") + "\n";
    pageClient.Body = folder + "elsewhere.htm";  // nothing at the page path
    EXPECT_EQ(failureOfSearch(), "");
    EXPECT_EQ(service.connectionCount(), 1u);
}

// A host going away is no failure to swallow: it must reach the window.
TEST_F(SearchTest, CancelledMapRequestIsRethrown) {
    page = mapLine("1,1") + "\n" + mapLine("2,2") + "\n";
    service.setResponder([this](const std::string& head) {
        if (head.find("/cgi-bin/") != std::string::npos) return Reply::http("HTTP/1.0 200 OK", page);
        return Reply().hang();
    });
    // `self` is set to `closing` on the next lines, before any wait polls. Once the service has
    // got two heads (the page and the first map request), the callback cancels. The hanging map
    // answer then ends in Cancelled rather than a Failure.
    PollWait* self = nullptr;
    PollWait closing([&] {
        if (service.headsReceived() >= 2) self->cancel();
    });
    self = &closing;
    // All three parts must wait on `closing`. Otherwise the cancel would not reach the hanging map
    // request.
    pageClient.setWait(&closing);
    mapClient.setWait(&closing);
    grep.setWait(&closing);
    EXPECT_THROW(lookup->Search(), Cancelled);
    EXPECT_EQ(service.connectionCount(), 2u);
}

}  // namespace
}  // namespace vimbrel::test
