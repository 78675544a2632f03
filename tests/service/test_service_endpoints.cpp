// The service's answers for programs: /json, /healthz and /metrics.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/location_service.h"
#include "tests/service/mmdb_writer.h"
#include "tests/service/service_test_support.h"
#include "tests/support/named_cases.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {
namespace {

using namespace vimbrel::service;
using Json = nlohmann::json;

// Builds the options that the JSON and metrics tests share: two flat databases and one nested
// database, the atlas, a fixed public host, and a resolver that knows only multi.example. That one
// name yields a public IPv4 address, a private address and an IPv6 address, so a single query
// covers located and refused addresses of both families.
ServiceOptions fixtureOptions(const FixtureData& data) {
    ServiceOptions o;
    o.databases = {data.flatV4.string(), data.flatV6.string(), data.nested.string()};
    o.atlas = data.atlas.string();
    o.publicHost = "127.0.0.1:8053";
    // Only this name is given addresses. The UnknownHost case expects any other name, such as
    // nowhere.example, to come back with no address.
    o.resolver = fakeResolver({{"multi.example", {"8.8.8.8", "10.0.0.1", "2001:4860:4860::8888"}}});
    return o;
}

// --- /json ------------------------------------------------------------------------------------

struct JsonCase {
    std::string name;
    // Holds the raw text put after "/json?" and after "/cgi-bin/ip2ll?", so both endpoints get the
    // same parameters. An empty query gives a target with nothing after the "?", which is the
    // NoQuery case.
    std::string query;  // after "?"
    int status;
    std::vector<std::string> located;  // the cities of the located addresses, in order
    std::string problem;               // of the whole answer; for a 400, in "error"
};

// Members are built in declaration order: dir, then data, then service. data(dir) needs the
// directory first, and the default initializer of service reads data, so reordering these fields
// would build from unset members.
class JsonAnswers : public ::testing::TestWithParam<JsonCase> {
protected:
    JsonAnswers() : data(dir) {}
    TempDir dir;
    FixtureData data;
    LocationService service{fixtureOptions(data)};
};

// For every case, /json and the page get the same query. Their statuses must match each other as
// well as the table, so both endpoints agree on which requests are bad.
TEST_P(JsonAnswers, SayWhatThePageSaysWithItsStatus) {
    const JsonCase& c = GetParam();
    const HttpRequest request{"GET", "/json?" + c.query, 11, "test"};
    const HttpRequest pageRequest{"GET", "/cgi-bin/ip2ll?" + c.query, 11, "test"};
    HttpResponse r = service.handle(request);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.status, service.handle(pageRequest).status);
    // A name for the resolver takes a worker, as for the page.
    EXPECT_EQ(service.answerAtOnce(request).has_value(), service.answerAtOnce(pageRequest).has_value());
    EXPECT_EQ(r.contentType, "application/json");

    // The body is parsed before the status is looked at, and Json::parse throws on text that is
    // not JSON. Error answers must therefore be JSON too.
    Json j = Json::parse(r.body);
    if (c.status != 200) {
        // The expected problem only has to appear somewhere in "error", so "No name was given"
        // matches a longer message.
        EXPECT_NE(j.at("error").get<std::string>().find(c.problem), std::string::npos) << r.body;
        return;
    }
    EXPECT_EQ(j.value("problem", ""), c.problem) << r.body;
    std::vector<std::string> located;
    for (const Json& a : j.at("addresses")) {
        if (a.contains("problem")) {
            EXPECT_FALSE(a.contains("latitude")) << a;
            continue;
        }
        // at() throws when "city" is missing, which fails the test. The JSON string converts to
        // std::string on push_back.
        located.push_back(a.at("city"));
        EXPECT_TRUE(a.at("latitude").is_number());
        EXPECT_TRUE(a.at("longitude").is_number());
        EXPECT_TRUE(a.at("country").is_string());
    }
    EXPECT_EQ(located, c.located) << r.body;
    // Every successful answer carries the attribution text and link. "databases" holds one entry
    // per configured file, which makes three with fixtureOptions.
    EXPECT_EQ(j.at("attribution"), "IP Geolocation by DB-IP");
    EXPECT_EQ(j.at("attributionUrl"), "https://db-ip.com");
    EXPECT_EQ(j.at("databases").size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonAnswers,
    ::testing::Values(JsonCase{"Ipv4", "name=8.8.8.8", 200, {"Mountain View"}, ""},
                      JsonCase{"NameWithSeveralAddresses", "name=multi.example", 200, {"Mountain View", "Montreal"}, ""},
                      JsonCase{"NoCoordinates", "name=9.9.9.9", 200, {}, ""},
                      JsonCase{"Loopback", "name=127.0.0.1", 200, {}, ""},
                      JsonCase{"UnknownHost", "name=nowhere.example", 200, {},
                               "No address was found for this name: no such host."},
                      JsonCase{"Spaces", "name=www.example com", 200, {}, "The name contains spaces; a host name has none."},
                      JsonCase{"NotAName", "name=a!b", 200, {}, "This is neither a host name nor an IP address."},
                      JsonCase{"EmptyName", "name=", 200, {}, "No host name was given."},
                      JsonCase{"NoName", "host=8.8.8.8", 400, {}, "No name was given"},
                      JsonCase{"NoQuery", "", 400, {}, "No name was given"}),
    CaseName());

TEST(JsonAnswer, AddressesGiveWhereTheyLieOrWhyNot) {
    TempDir dir;
    FixtureData data(dir);
    LocationService service(fixtureOptions(data));
    Json j = Json::parse(service.handle({"GET", "/json?name=multi.example", 11, "t"}).body);
    ASSERT_EQ(j.at("addresses").size(), 3u);
    const Json& first = j["addresses"][0];
    EXPECT_EQ(first.at("address"), "8.8.8.8");
    EXPECT_EQ(first.at("region"), "California");
    EXPECT_EQ(first.at("country"), "US");
    EXPECT_DOUBLE_EQ(first.at("latitude").get<double>(), 37.422);  // five decimals, not the float's digits
    EXPECT_DOUBLE_EQ(first.at("longitude").get<double>(), -122.085);
    EXPECT_EQ(j["addresses"][1].at("address"), "10.0.0.1");
    EXPECT_EQ(j["addresses"][1].at("problem"), "it is a private address");
    EXPECT_EQ(j["addresses"][2].at("address"), "2001:4860:4860::8888");

    Json noCoordinates = Json::parse(service.handle({"GET", "/json?name=9.9.9.9", 11, "t"}).body)["addresses"][0];
    EXPECT_EQ(noCoordinates.at("city"), "Zurich");
    EXPECT_EQ(noCoordinates.at("problem"), "the location database has no coordinates for it");

    // Any method other than GET or HEAD gets a 405, and its body is still JSON with an "error".
    HttpResponse post = service.handle({"POST", "/json?name=8.8.8.8", 11, "t"});
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(Json::parse(post.body).at("error"), "only GET and HEAD are answered");
}

// Whatever bytes the database or the request hold, the answer is valid JSON
// (the parser refuses raw control bytes and bad UTF-8) and says them as closely as JSON can.
TEST(JsonAnswer, OddTextStaysValidJson) {
    TempDir dir;
    FixtureData data(dir);
    // Each entry gives an address, the city stored for it, and the city expected after the answer
    // is parsed back.
    struct Odd {
        std::string address, city, expected;
    };
    // The entries cover quotes, backslashes, control bytes, invalid byte sequences, valid
    // multi-byte text and markup-like text. Only the invalid bytes are expected to change.
    const std::vector<Odd> odd{
        {"8.8.8.1", "Say \"Hi\"", "Say \"Hi\""},
        {"8.8.8.2", "Back\\slash\\", "Back\\slash\\"},
        {"8.8.8.3", "Tab\tLine\nFeed\x01\x1f\x7f", "Tab\tLine\nFeed\x01\x1f\x7f"},
        {"8.8.8.4", "Bad \xff\xfe bytes \xc3", "Bad \xef\xbf\xbd\xef\xbf\xbd bytes \xef\xbf\xbd"},
        {"8.8.8.5", "Z\xc3\xbcrich \xe6\x9d\xb1\xe4\xba\xac", "Z\xc3\xbcrich \xe6\x9d\xb1\xe4\xba\xac"},
        {"8.8.8.6", "</script><!--", "</script><!--"},
    };
    MmdbWriter v4(4, "odd \"names\"\\");
    for (const Odd& o : odd) v4.insert(o.address, flatCityRecord(o.city, "R", "XX", 1.5f, 2.5f));
    v4.write(dir.file("odd.mmdb"));
    // The service uses only the odd database, with a resolver that knows no names, so only literal
    // addresses are looked up.
    ServiceOptions o;
    o.databases = {dir.file("odd.mmdb").string()};
    o.atlas = data.atlas.string();
    o.resolver = fakeResolver({});
    LocationService service(o);

    // Checks every byte except the last for values below 0x20. For example, \x01 and \x1f must
    // arrive escaped, while \x7f is 0x7f and may stay raw. EXPECT_NO_THROW records a parse failure
    // and lets the test go on.
    auto answer = [&](const std::string& query) {
        std::string body = service.handle({"GET", "/json?" + query, 11, "t"}).body;
        for (std::size_t i = 0; i + 1 < body.size(); ++i)
            EXPECT_GE(static_cast<unsigned char>(body[i]), 0x20) << "raw control byte at " << i << " of " << query;
        Json j;
        EXPECT_NO_THROW(j = Json::parse(body)) << body;
        return j;
    };
    for (const Odd& c : odd) {
        Json j = answer("name=" + c.address);
        EXPECT_EQ(j["addresses"][0].value("city", ""), c.expected) << c.address;
        EXPECT_EQ(j["databases"][0].value("type", ""), "odd \"names\"\\");
    }
    // The name from the request, with every kind of odd byte.
    EXPECT_EQ(answer("name=%22%5C%01%0A%FF").value("name", ""), "\"\\\x01\n\xef\xbf\xbd");
}

// --- /healthz ---------------------------------------------------------------------------------

TEST(Health, IsOkOnceTheDataIsLoadedAndNotWhileStopping) {
    TempDir dir;
    FixtureData data(dir);
    // The service is running and listening by the time the constructor returns, so the first
    // health check already expects "ok".
    RunningService running(fixtureOptions(data));
    Answer a = splitAnswer(httpExchange(running.port(), toolRequest("/healthz")));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "ok");
    // A HEAD over HTTP/1.0 gets the same status.
    EXPECT_EQ(splitAnswer(httpExchange(running.port(), "HEAD /healthz HTTP/1.0\r\n\r\n")).status, 200);

    // Once the server is stopped, handle() is called directly, since the server no longer takes
    // connections. Health follows the server's stopping state and gives a 503.
    running.server().stop();
    HttpResponse stopping = running.service().handle({"GET", "/healthz", 11, "t"});
    EXPECT_EQ(stopping.status, 503);
    EXPECT_EQ(stopping.body, "stopping");
}

// --- /metrics ---------------------------------------------------------------------------------

// The Prometheus text format, version 0.0.4, read strictly: every sample
// belongs to a family declared before it by "# HELP" and "# TYPE"; names,
// labels and values have their shapes; no series twice; the buckets of a
// histogram rise to "+Inf", which equals its count. The samples by series,
// written as the exposition writes them: name{label="value",...}.
std::map<std::string, double> parseExposition(const std::string& text) {
    // Splits the text at each '\n'. Every line must match the HELP, TYPE or sample pattern; any
    // other line is a failure.
    std::map<std::string, double> samples;
    EXPECT_TRUE(text.ends_with("\n"));
    const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) .*)");
    const std::regex type(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped))");
    const std::regex sample(
        R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\["\\n])*")(,[a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\["\\n])*")*\})? ([-+]?[0-9.eE+-]+|[-+]Inf|NaN))");
    std::map<std::string, std::string> types;  // family -> type
    std::set<std::string> helped;
    // Holds the name from the last TYPE line. Before any TYPE it is empty, so no sample can match
    // it.
    std::string family;  // the one whose samples may follow
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end + 1;
        std::smatch m;
        if (std::regex_match(line, m, help)) {
            // insert() returns false in .second when this name already had a HELP.
            EXPECT_TRUE(helped.insert(m[1]).second) << "second HELP: " << line;
        } else if (std::regex_match(line, m, type)) {
            // A TYPE is accepted only after a HELP for the same name, and at most once per name.
            EXPECT_TRUE(helped.count(m[1])) << "TYPE before HELP: " << line;
            EXPECT_TRUE(types.emplace(m[1], m[2]).second) << "second TYPE: " << line;
            family = m[1];
        } else if (std::regex_match(line, m, sample)) {
            std::string name = m[1];
            bool ours = name == family;
            // types[family] adds an empty type when no TYPE was seen yet. The histogram loop below
            // skips that entry.
            if (types[family] == "histogram")
                ours = name == family + "_bucket" || name == family + "_sum" || name == family + "_count";
            EXPECT_TRUE(ours) << "sample outside its family " << family << ": " << line;
            // The key is the line up to its last space: the name and labels exactly as written.
            // Lookups must therefore give the labels in the exposition's order.
            std::string series = line.substr(0, line.rfind(' '));
            // std::stod also reads "+Inf" and "NaN", since strtod accepts them in any case.
            EXPECT_TRUE(samples.emplace(series, std::stod(m[7])).second) << "series twice: " << line;
        } else {
            ADD_FAILURE() << "not a line of the text format: \"" << line << "\"";
        }
    }
    // Histograms: cumulative buckets, "+Inf" equal to the count.
    for (const auto& [name, t] : types) {
        if (t != "histogram") continue;
        std::map<std::string, std::vector<double>> buckets;  // by the labels other than le
        // Captures the labels before le, so le must be the last label and follow at least one
        // other label.
        const std::regex bucket("^" + name + R"re(_bucket\{(.*),le="([^"]+)"\}$)re");
        for (const auto& [series, value] : samples) {
            std::smatch m;
            // Collects each distinct label set of this histogram's buckets.
            if (std::regex_match(series, m, bucket)) buckets[m[1]];
        }
        for (auto& [labels, values] : buckets) {
            double last = 0;
            // Each of these bounds must exist for every label set, and the values must not fall.
            // For example, 3 at le="0.1" followed by 2 at le="0.25" fails.
            for (const char* le : {"0.0005", "0.001", "0.0025", "0.005", "0.01", "0.025", "0.05", "0.1", "0.25", "0.5",
                                   "1", "2.5", "5", "10", "+Inf"}) {
                auto it = samples.find(name + "_bucket{" + labels + ",le=\"" + le + "\"}");
                if (it == samples.end()) {
                    ADD_FAILURE() << name << "{" << labels << "} lacks the bucket le=" << le;
                    continue;
                }
                EXPECT_GE(it->second, last) << name << "{" << labels << "} le=" << le;
                last = it->second;
            }
            // The loop leaves last at the "+Inf" value, which must equal the count. operator[]
            // adds a 0 for a missing count, so a missing count fails unless every bucket is 0.
            EXPECT_EQ(samples[name + "_count{" + labels + "}"], last) << labels;
            EXPECT_TRUE(samples.count(name + "_sum{" + labels + "}")) << labels;
        }
    }
    return samples;
}

// The value of a series, which must be there.
double value(const std::map<std::string, double>& samples, const std::string& series) {
    // On a missing series, returns -1 after recording the failure, so any expected count compares
    // unequal as well.
    auto it = samples.find(series);
    if (it == samples.end()) {
        ADD_FAILURE() << "no series " << series;
        return -1;
    }
    return it->second;
}

// As in JsonAnswers, dir is built before data and data before running. The service starts
// listening in the constructor.
class Metrics : public ::testing::Test {
protected:
    Metrics() : data(dir), running(fixtureOptions(data)) {}
    // Fetches /metrics with the tool's client and checks the status and the exposition content
    // type before parsing the body strictly.
    std::map<std::string, double> scrape() {
        Answer a = splitAnswer(httpExchange(running.port(), toolRequest("/metrics")));
        EXPECT_EQ(a.status, 200);
        EXPECT_NE(a.head.find("Content-Type: text/plain; version=0.0.4; charset=utf-8"), std::string::npos) << a.head;
        return parseExposition(a.body);
    }
    // Sends one request and keeps only its status.
    int status(const std::string& target) {
        return splitAnswer(httpExchange(running.port(), toolRequest(target))).status;
    }
    TempDir dir;
    FixtureData data;
    RunningService running;
};

// Requested twice below: the first request is drawn and encoded, the second is served from the
// answer cache.
constexpr const char* kMap = "/map/color=1/border=1lat=35.70000/lon=139.76700/mark=37.42200,-122.08500/proj=rect/format=.gif";

TEST_F(Metrics, ParseAsTheTextFormatAndCountWhatIsAsked) {
    ASSERT_EQ(status("/cgi-bin/ip2ll?name=8.8.8.8"), 200);
    ASSERT_EQ(status("/cgi-bin/ip2ll?name=multi.example"), 200);
    ASSERT_EQ(status("/cgi-bin/ip2ll"), 400);
    ASSERT_EQ(status("/json?name=8.8.8.8"), 200);
    ASSERT_EQ(status(kMap), 200);  // drawn and encoded
    ASSERT_EQ(status(kMap), 200);  // kept
    // A target that matches no endpoint is counted under "other".
    ASSERT_EQ(status("/nothing"), 404);

    auto m = scrape();
    EXPECT_EQ(value(m, R"(vimbrel_requests_total{endpoint="location",code="200"})"), 2);
    EXPECT_EQ(value(m, R"(vimbrel_requests_total{endpoint="location",code="400"})"), 1);
    EXPECT_EQ(value(m, R"(vimbrel_requests_total{endpoint="json",code="200"})"), 1);
    EXPECT_EQ(value(m, R"(vimbrel_requests_total{endpoint="map",code="200"})"), 2);
    EXPECT_EQ(value(m, R"(vimbrel_requests_total{endpoint="other",code="404"})"), 1);
    EXPECT_EQ(value(m, R"(vimbrel_request_duration_seconds_count{endpoint="location"})"), 3);
    EXPECT_EQ(value(m, R"(vimbrel_request_duration_seconds_count{endpoint="map"})"), 2);
    // Of the two identical map requests, the first misses both the answer cache and the base cache
    // and the second hits the answer cache, so the base cache is never reached again.
    EXPECT_EQ(value(m, R"(vimbrel_map_cache_misses_total{cache="answer"})"), 1);
    EXPECT_EQ(value(m, R"(vimbrel_map_cache_hits_total{cache="answer"})"), 1);
    EXPECT_EQ(value(m, R"(vimbrel_map_cache_misses_total{cache="base"})"), 1);
    EXPECT_EQ(value(m, R"(vimbrel_map_cache_hits_total{cache="base"})"), 0);
    EXPECT_GE(value(m, "vimbrel_open_connections"), 1);  // the scrape's own, and any not yet closed
    EXPECT_EQ(value(m, R"(vimbrel_refused_connections_total{reason="per_client_limit"})"), 0);
    EXPECT_EQ(value(m, R"(vimbrel_refused_connections_total{reason="server_full"})"), 0);
    EXPECT_EQ(value(m, "vimbrel_idle_connections_closed_total"), 0);
    EXPECT_EQ(value(m, R"(vimbrel_database_build_timestamp_seconds{file="flat-v4.mmdb",type="city ipv4"})"), 1700000000);
    EXPECT_EQ(value(m, R"(vimbrel_database_build_timestamp_seconds{file="nested.mmdb",type="GeoLite2-City"})"), 1700000000);

    // The counters move with the next requests, the scrape before among them.
    ASSERT_EQ(status("/cgi-bin/ip2ll?name=8.8.8.8"), 200);
    // This map differs only in color, so it misses the answer cache but reuses the base drawn for
    // kMap.
    ASSERT_EQ(status("/map/color=0/border=1lat=35.70000/lon=139.76700/mark=1,2/proj=rect/format=.gif"), 200);
    auto next = scrape();
    EXPECT_EQ(value(next, R"(vimbrel_requests_total{endpoint="location",code="200"})"), 3);
    // The first scrape is counted by now; the scrape in progress is not counted yet.
    EXPECT_EQ(value(next, R"(vimbrel_requests_total{endpoint="metrics",code="200"})"), 1);
    EXPECT_EQ(value(next, R"(vimbrel_map_cache_misses_total{cache="answer"})"), 2);
    EXPECT_EQ(value(next, R"(vimbrel_map_cache_hits_total{cache="base"})"), 1);  // the same base, another palette
    // 3 from the first round plus the new location request.
    EXPECT_EQ(value(next, R"(vimbrel_request_duration_seconds_count{endpoint="location"})"), 4);
}

TEST(MetricsWriter, EscapesLabelValuesAndHelp) {
    // HELP escapes backslash and newline. Label values also escape the double quote. An integer
    // sample is written without a decimal point, and take() returns everything written so far.
    MetricsWriter w;
    w.family("x_total", "counter", "a \\ b\nc");
    w.sample("x_total", {{"file", "a\"b\\c\nd"}}, std::uint64_t{3});
    w.sample("x_total", {{"file", "plain"}}, 0.25);
    EXPECT_EQ(w.take(),
              "# HELP x_total a \\\\ b\\nc\n"
              "# TYPE x_total counter\n"
              "x_total{file=\"a\\\"b\\\\c\\nd\"} 3\n"
              "x_total{file=\"plain\"} 0.25\n");
}

}  // namespace
}  // namespace vimbrel::test
