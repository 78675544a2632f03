// The location side of the bundled service: addresses, the databases in both
// layouts, and the page as the tool reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "lookup/location_query.h"
#include "platform/failure.h"
#include "platform/grep.h"
#include "service/ip_address.h"
#include "service/location_db.h"
#include "service/location_page.h"
#include "service/location_service.h"
#include "tests/service/mmdb_writer.h"
#include "tests/service/service_test_support.h"
#include "tests/support/named_cases.h"
#include "tests/support/testdata/eventually.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {
namespace {

using namespace vimbrel::service;

// --- Addresses ------------------------------------------------------------------------------

struct AddressCase {
    std::string text;
    std::string parsed;  // empty: not a literal
    bool locatable;
};
// Lets gtest print a failing case by its input text alone, so a failure names the address under
// test.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.text; }

class AddressLiteral : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressLiteral, ParsesAndClassifies) {
    // Each case parses the text and, for a literal, compares its canonical text and whether
    // unlocatableReason gives no reason.
    const AddressCase& c = GetParam();
    auto a = parseIpLiteral(c.text);
    // An empty parsed field marks input that must not parse at all; such cases stop here, so their
    // locatable flag is never read.
    if (c.parsed.empty()) {
        EXPECT_FALSE(a.has_value());
        return;
    }
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->text(), c.parsed);
    // unlocatableReason gives null for an address that can be located and a reason string
    // otherwise; on failure the message prints that reason, and the ternary keeps a null pointer
    // out of the stream.
    EXPECT_EQ(unlocatableReason(*a) == nullptr, c.locatable) << (unlocatableReason(*a) ? unlocatableReason(*a) : "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, AddressLiteral,
    ::testing::Values(AddressCase{"8.8.8.8", "8.8.8.8", true}, AddressCase{"2001:4860:4860::8888", "2001:4860:4860::8888", true},
                      AddressCase{"[2001:4860:4860::8888]", "2001:4860:4860::8888", true},
                      AddressCase{"::ffff:8.8.8.8", "8.8.8.8", true}, AddressCase{"::FFFF:10.0.0.1", "10.0.0.1", false},
                      AddressCase{"127.0.0.1", "127.0.0.1", false}, AddressCase{"127.255.0.9", "127.255.0.9", false},
                      AddressCase{"::1", "::1", false}, AddressCase{"::", "::", false},
                      AddressCase{"10.1.2.3", "10.1.2.3", false}, AddressCase{"172.16.0.1", "172.16.0.1", false},
                      AddressCase{"172.32.0.1", "172.32.0.1", true}, AddressCase{"192.168.1.1", "192.168.1.1", false},
                      AddressCase{"169.254.3.4", "169.254.3.4", false}, AddressCase{"100.64.0.1", "100.64.0.1", false},
                      AddressCase{"192.0.2.5", "192.0.2.5", false}, AddressCase{"224.0.0.1", "224.0.0.1", false},
                      AddressCase{"255.255.255.255", "255.255.255.255", false}, AddressCase{"0.1.2.3", "0.1.2.3", false},
                      AddressCase{"fe80::1", "fe80::1", false}, AddressCase{"fd12:3456::1", "fd12:3456::1", false},
                      AddressCase{"2001:db8::1", "2001:db8::1", false}, AddressCase{"ff02::1", "ff02::1", false},
                      AddressCase{"1.2.3", "", false}, AddressCase{"8.8.8.8.8", "", false},
                      AddressCase{"256.1.1.1", "", false}, AddressCase{"fe80::1%eth0", "", false},
                      AddressCase{"example.com", "", false}, AddressCase{"", "", false},
                      AddressCase{std::string("8.8.8.8\0junk", 12), "", false}));

// A trailing dot and a leading underscore are accepted; empty labels, a hyphen at a label's edge,
// spaces, slashes and bytes above 0x7f are not.
TEST(HostName, ValidAndInvalidNames) {
    for (const char* ok : {"example.com", "a", "xn--bcher-kva.example", "host-1.example.", "_srv.example"})
        EXPECT_TRUE(isHostName(ok)) << ok;
    for (const char* bad : {"", ".", "a..b", "-a.example", "a-.example", "a b", "a/b", "http://x", "a\x82\xa0",
                            "exa mple.com"})
        EXPECT_FALSE(isHostName(bad)) << bad;
    // A label may hold up to 63 characters, the DNS limit; 64 is refused.
    EXPECT_TRUE(isHostName(std::string(63, 'a') + ".example"));
    EXPECT_FALSE(isHostName(std::string(64, 'a') + ".example"));
}

TEST(SystemResolver, ResolvesLocalhostAndBoundsTheWait) {
    // Uses the real system resolver; every address it gives for localhost must be one the service
    // declines to locate.
    service::Resolver resolve = systemResolver(std::chrono::seconds(5));
    Resolution r = resolve("localhost");
    ASSERT_FALSE(r.addresses.empty()) << r.error;
    for (const IpAddress& a : r.addresses) EXPECT_NE(unlocatableReason(a), nullptr) << a.text();

    // With 0 as the second argument, the same lookup must come back with no addresses.
    service::Resolver busy = systemResolver(std::chrono::seconds(5), 0);
    EXPECT_TRUE(busy("localhost").addresses.empty());
}

// --- Databases ------------------------------------------------------------------------------

class Databases : public ::testing::Test {
protected:
    // data writes its fixture files into dir, so dir must stay declared before data: members are
    // built in declaration order.
    Databases() : data(dir) {}
    TempDir dir;
    FixtureData data;
};

TEST_F(Databases, FlatLayoutOfIpLocationDb) {
    LocationDb db(data.flatV4.string());
    // The flat fixture holds IPv4 networks only; its type and build date come from the file
    // itself.
    EXPECT_FALSE(db.hasIpv6());
    EXPECT_EQ(db.type(), "city ipv4");
    EXPECT_EQ(db.buildDate(), "2023-11-14");
    auto p = db.lookup(*parseIpLiteral("8.8.8.8"));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->city, "Mountain View");
    EXPECT_EQ(p->region, "California");
    EXPECT_EQ(p->country, "US");
    EXPECT_NEAR(*p->latitude, 37.422, 1e-4);
    EXPECT_NEAR(*p->longitude, -122.085, 1e-4);
    // An address outside every network gives an empty optional, not an error; so does an IPv6
    // address asked of an IPv4-only file.
    EXPECT_FALSE(db.lookup(*parseIpLiteral("4.4.4.4")).has_value());
    EXPECT_FALSE(db.lookup(*parseIpLiteral("2001:4860::1")).has_value());  // an IPv4 database holds no IPv6

    auto noCoordinates = db.lookup(*parseIpLiteral("9.9.9.9"));
    ASSERT_TRUE(noCoordinates.has_value());
    EXPECT_EQ(noCoordinates->city, "Zurich");
    EXPECT_FALSE(noCoordinates->latitude.has_value());
}

TEST_F(Databases, NestedLayoutOfGeoLite2WithIpv4InTheIpv6Tree) {
    // Here the IPv4 space lives inside the IPv6 tree, so an IPv4 and an IPv6 address reach the
    // same Tokyo record; the country comes out as a name with its code in parentheses, unlike the
    // flat file's bare code.
    LocationDb db(data.nested.string());
    EXPECT_TRUE(db.hasIpv6());
    for (const char* address : {"8.8.4.4", "2400:cb00::1"}) {
        auto p = db.lookup(*parseIpLiteral(address));
        ASSERT_TRUE(p.has_value()) << address;
        EXPECT_EQ(p->city, "Tokyo");
        EXPECT_EQ(p->region, "Tokyo");
        EXPECT_EQ(p->country, "Japan (JP)");
        EXPECT_DOUBLE_EQ(*p->latitude, 35.6895);
        EXPECT_DOUBLE_EQ(*p->longitude, 139.6917);
    }
}

TEST_F(Databases, SetTriesEachDatabaseInTurn) {
    LocationDbSet set({data.flatV4.string(), data.flatV6.string(), data.nested.string()});
    EXPECT_EQ(set.lookup(*parseIpLiteral("8.8.8.8"))->city, "Mountain View");
    EXPECT_EQ(set.lookup(*parseIpLiteral("2001:4860:4860::8888"))->city, "Montreal");
    EXPECT_EQ(set.lookup(*parseIpLiteral("8.8.4.4"))->city, "Tokyo");
    EXPECT_FALSE(set.lookup(*parseIpLiteral("4.4.4.4")).has_value());
}

TEST_F(Databases, MissingOrDamagedFilesAreRefusedNamingTheFile) {
    std::string good = readFile(data.flatV4);
    struct Case {
        std::string name;
        std::string bytes;  // empty: no file at all
        std::string says;
    };
    // Empty bytes mean no file is written, so the "empty" case uses one NUL byte to get a file
    // that exists; "cut" keeps half the good file and "no-metadata" drops its last 40 bytes. Each
    // refusal must give its reason and name the path.
    for (const Case& c : std::vector<Case>{{"missing", "", "is missing"},
                                           {"empty", std::string(1, '\0'), "cannot be used"},
                                           {"text", "not a database at all\n", "cannot be used"},
                                           {"cut", good.substr(0, good.size() / 2), "cannot be used"},
                                           {"no-metadata", good.substr(0, good.size() - 40), "cannot be used"}}) {
        auto path = dir.file(c.name + ".mmdb");
        if (!c.bytes.empty()) writeFile(path, c.bytes);
        try {
            LocationDb db(path.string());
            // Reaching this line means the constructor accepted a bad file.
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const Failure& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

TEST_F(Databases, DamagedSearchTreeIsFoundAtOpen) {
    // Every record of the tree pointing far past the data section.
    std::string bytes = readFile(data.flatV4);
    // Overwrites the first 24 bytes, where the search tree starts; no lookup is made, so the
    // failure has to come from the open itself.
    for (std::size_t i = 0; i < 8 * 3; ++i) bytes[i] = '\x7f';
    auto path = dir.file("tree.mmdb");
    writeFile(path, bytes);
    EXPECT_THROW(LocationDb(path.string()), Failure);
}

// Where a fixture's parts lie in its bytes.
struct FixtureLayout {
    std::size_t treeSize;   // the data section starts 16 bytes after
    std::size_t nodeBytes;  // two records
    std::size_t rareNode;   // the last node on 5.5.5.0/24's path, which no other network shares
};

// Each fault but the first two is where a lookup of the usual addresses never
// goes, the metadata left as it was: only a walk of the whole tree and data finds it.
struct WholeCheckCase {
    std::string name;
    void (*damage)(std::string& bytes, const FixtureLayout& at);  // nothing: the sound database
    std::string says;
};

class WholeCheck : public ::testing::TestWithParam<std::tuple<int, int, WholeCheckCase>> {};

TEST_P(WholeCheck, RefusesADamagedTreeOrRecordForEveryRecordSize) {
    // Two IP versions times three record sizes times nine damage cases give 54 runs.
    const auto& [ipVersion, recordSize, c] = GetParam();
    MmdbWriter w(ipVersion, "city", 1700000000, recordSize);
    // First, so its record is the data section's first and its nodes follow the root.
    w.insert("5.5.5.0/24", MmdbValue::Map{{"city", "Rare"}});
    w.insert("8.8.8.0/24", flatCityRecord("Mountain View", "California", "US", 37.422f, -122.085f));
    w.insert("1.1.1.0/24", flatCityRecord("Sydney", "New South Wales", "AU", -33.8688f, 151.209f));
    if (ipVersion == 6) w.insert("2001:4860::/32", flatCityRecord("Montreal", "Quebec", "CA", 45.5019f, -73.5674f));
    std::string bytes = w.bytes();
    // A node holds two records of recordSize bits, so recordSize × 2 / 8 bytes: 6 for 24-bit
    // records, 7 for 28, 8 for 32.
    const std::size_t nodeBytes = static_cast<std::size_t>(recordSize) / 4;
    // The rare network goes first into an empty tree, so its 24 bits take nodes 0 to 23 and its
    // last node is 23; in an IPv6 tree the IPv4 space sits under 96 more bits, which makes it 119.
    // With 32-bit records that node starts at byte 119 × 8 = 952.
    if (c.damage) c.damage(bytes, {w.searchTreeSize(), nodeBytes, ipVersion == 6 ? 96u + 23 : 23u});
    TempDir dir;
    auto path = dir.file("db.mmdb");
    writeFile(path, bytes);
    if (!c.damage) {
        LocationDb db(path.string());
        EXPECT_EQ(db.lookup(*parseIpLiteral("1.1.1.1"))->city, "Sydney");
        EXPECT_EQ(db.lookup(*parseIpLiteral("8.8.8.8"))->city, "Mountain View");
        EXPECT_EQ(db.lookup(*parseIpLiteral("5.5.5.5"))->city, "Rare");
        EXPECT_FALSE(db.lookup(*parseIpLiteral("5.5.4.5")));
        if (ipVersion == 6) {
            EXPECT_EQ(db.lookup(*parseIpLiteral("2001:4860::1"))->city, "Montreal");
        }
        return;
    }
    try {
        LocationDb db(path.string());
        ADD_FAILURE() << c.name << " was accepted";
    } catch (const Failure& e) {
        // The message must begin with the path and " is damaged: ", then hold the case's own text.
        EXPECT_NE(std::string(e.what()).find(path.string() + " is damaged: "), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WholeCheck,
    ::testing::Combine(
        ::testing::Values(4, 6), ::testing::Values(24, 28, 32),
        ::testing::Values(
            WholeCheckCase{"Sound", nullptr, ""},
            // Every record past the end of the data section.
            WholeCheckCase{"TreeOverwritten",
                           [](std::string& b, const FixtureLayout& at) { std::fill_n(b.begin(), at.treeSize, '\xff'); },
                           "its search tree is damaged: node 0 points outside the data section"},
            // Every record back to the root: a lookup would go round until its bits run out.
            WholeCheckCase{"TreeInALoop",
                           [](std::string& b, const FixtureLayout& at) { std::fill_n(b.begin(), at.treeSize, '\0'); },
                           "its search tree is damaged: node 0 leads on past the address's"},
            WholeCheckCase{"RareNodeOverwritten",
                           [](std::string& b, const FixtureLayout& at) {
                               // Overwrites both records of the rare node, at rareNode × nodeBytes
                               // from the file's start, with all bits set.
                               std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at.rareNode * at.nodeBytes),
                                           at.nodeBytes, '\xff');
                           },
                           "its search tree is damaged: node "},
            // The rare node's records both lead back to the root.
            WholeCheckCase{"RareNodeBackToTheRoot",
                           [](std::string& b, const FixtureLayout& at) {
                               // Only lookups that reach the rare node go round, so the open must
                               // walk the whole tree to find this.
                               std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at.rareNode * at.nodeBytes),
                                           at.nodeBytes, '\0');
                           },
                           "leads on past the address's"},
            WholeCheckCase{"SeparatorNotZero", [](std::string& b, const FixtureLayout& at) { b[at.treeSize + 7] = 1; },
                           "the 16 zero bytes after its search tree are not zero"},
            // The rare record becomes a pointer far past the data section.
            WholeCheckCase{"RareRecordPointsPastTheEnd",
                           [](std::string& b, const FixtureLayout& at) {
                               // treeSize + 16 is the data section's first byte, where the rare
                               // record lies since it was inserted first; this line and the next
                               // replace that byte and the four after it.
                               b[at.treeSize + 16] = '\x38';
                               std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at.treeSize + 17), 4, '\xff');
                           },
                           "its data record at offset 0 does not decode"},
            // The rare record becomes a string longer than the data section.
            WholeCheckCase{"RareRecordStringTooLong",
                           [](std::string& b, const FixtureLayout& at) {
                               // Replaces the rare record's first byte and the three after it.
                               b[at.treeSize + 16] = '\x5f';
                               std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at.treeSize + 17), 3, '\xff');
                           },
                           "its data record at offset 0 does not decode"},
            // The rare record's map claims more entries than the data section holds.
            WholeCheckCase{"RareRecordRunsOffTheEnd",
                           [](std::string& b, const FixtureLayout& at) { b[at.treeSize + 16] = '\xfc'; },
                           "its data record at offset 0 does not decode"})),
    [](const auto& info) {
        // Names runs such as V6Bits28TreeInALoop: IP version, record size, then the case.
        return "V" + std::to_string(std::get<0>(info.param)) + "Bits" + std::to_string(std::get<1>(info.param)) +
               std::get<2>(info.param).name;
    });

// --- The page as the tool reads it -----------------------------------------------------------

// Every line of the page that the tool's scanner matches, as the map request
// the tool then sends.
std::vector<std::string> toolMapRequests(const TempDir& dir, const std::string& page, const std::string& mapBase) {
    // The scanner reads files, so the page is written out; each call overwrites the same
    // default.htm.
    writeFile(dir.file("default.htm"), page);
    TGrep grep;
    grep.Pattern = mapBase;
    std::vector<std::string> requests;
    // Each matched line becomes a request built with the same buildMapLink and kMapSuffix the tool
    // uses, so the list keeps page order and has one entry per matching line.
    grep.OnMatch = [&](TGrep&, RE_LineInfo_t& info) { requests.push_back(buildMapLink(mapBase, info.Line) + kMapSuffix); };
    grep.Scan(dir.file("default.htm").string());
    return requests;
}

struct LookupCase {
    std::string name;
    std::string query;               // after "/cgi-bin/ip2ll?"
    int status;
    std::vector<std::string> marks;  // the mark parts of the map requests, in page order
    std::string says;                // text the page shows
    bool resolves = false;           // the name goes to the resolver, so no answer at once
};

class LocationPages : public ::testing::TestWithParam<LookupCase> {
protected:
    LocationPages() : data(dir) {}
    // The fake resolver knows only the three names listed, so nowhere.example finds no host.
    ServiceOptions options() {
        ServiceOptions o;
        o.databases = {data.flatV4.string(), data.flatV6.string(), data.nested.string()};
        o.atlas = data.atlas.string();
        o.publicHost = "127.0.0.1:8053";
        o.resolver = fakeResolver({{"multi.example", {"8.8.8.8", "10.0.0.1", "2001:4860:4860::8888"}},
                                   {"loop.example", {"127.0.0.1", "::1"}},
                                   {"tokyo.example", {"8.8.4.4"}}});
        return o;
    }
    TempDir dir;
    FixtureData data;
    // Built from options(), which reads data, so dir, data and service must stay declared in this
    // order.
    LocationService service{options()};
};

TEST_P(LocationPages, MapLinesGiveTheExpectedMapRequests) {
    const LookupCase& c = GetParam();
    const HttpRequest request{"GET", "/cgi-bin/ip2ll?" + c.query, 10, "test"};
    // handle gives the full answer, resolving names where needed.
    HttpResponse r = service.handle(request);
    EXPECT_EQ(r.status, c.status);
    // What needs no resolver is answered at once, and the same.
    std::optional<HttpResponse> atOnce = answerAtOnce(service, request);
    EXPECT_EQ(atOnce.has_value(), !c.resolves);
    if (atOnce) {
        EXPECT_EQ(atOnce->status, r.status);
        EXPECT_EQ(atOnce->body, r.body);
    }
    EXPECT_EQ(r.contentType, "text/html; charset=utf-8");
    std::vector<std::string> expected;
    for (const auto& m : c.marks)
        expected.push_back("http://127.0.0.1:8053/map/color=1/border=1lat=35.70000/lon=139.76700/" + m +
                           "/proj=rect/format=.gif");
    // Streams the page on failure so the mismatched lines can be seen.
    EXPECT_EQ(toolMapRequests(dir, r.body, "http://127.0.0.1:8053/"), expected) << r.body;
    EXPECT_NE(r.body.find(c.says), std::string::npos) << r.body;
    // Every page, error pages included, must carry the attribution.
    EXPECT_NE(r.body.find("IP Geolocation by DB-IP"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocationPages,
    ::testing::Values(
        LookupCase{"Ipv4", "name=8.8.8.8", 200, {"mark=37.42200,-122.08500"}, "Mountain View"},
        LookupCase{"Ipv6", "name=2001:4860:4860::8888", 200, {"mark=45.50190,-73.56740"}, "Montreal"},
        LookupCase{"Ipv6InBrackets", "name=[2001:4860:4860::8888]", 200, {"mark=45.50190,-73.56740"}, "Quebec"},
        LookupCase{"MappedIpv4", "name=::ffff:8.8.8.8", 200, {"mark=37.42200,-122.08500"}, "<td>8.8.8.8</td>"},
        LookupCase{"NestedLayout", "name=8.8.4.4", 200, {"mark=35.68950,139.69170"}, "Japan (JP)"},
        LookupCase{"NameWithSeveralAddresses", "name=multi.example", 200,
                   {"mark=37.42200,-122.08500", "mark=45.50190,-73.56740"}, "it is a private address", true},
        LookupCase{"ResolvedName", "name=tokyo.example", 200, {"mark=35.68950,139.69170"}, "<td>8.8.4.4</td>", true},
        LookupCase{"PercentDecoded", "name=8%2E8.8.8", 200, {"mark=37.42200,-122.08500"}, "Mountain View"},
        LookupCase{"NameIsTheFirstNameParameter", "x=1&name=1.1.1.1&name=8.8.8.8", 200, {"mark=-33.86880,151.20900"}, "Sydney"},
        LookupCase{"Loopback", "name=127.0.0.1", 200, {}, "it is a loopback address"},
        LookupCase{"Ipv6Loopback", "name=::1", 200, {}, "it is a loopback address"},
        LookupCase{"NameOfLoopbacks", "name=loop.example", 200, {}, "it is a loopback address", true},
        LookupCase{"Private", "name=192.168.1.1", 200, {}, "it is a private address"},
        LookupCase{"LinkLocalIpv6", "name=fe80::1", 200, {}, "it is a link-local address"},
        LookupCase{"NotInTheDatabase", "name=4.4.4.4", 200, {}, "not in the location database"},
        LookupCase{"NoCoordinates", "name=9.9.9.9", 200, {}, "no coordinates"},
        LookupCase{"UnknownHost", "name=nowhere.example", 200, {}, "no such host", true},
        LookupCase{"Spaces", "name=www.example com", 200, {}, "contains spaces"},
        LookupCase{"EncodedSpaces", "name=8.8.8.8%20", 200, {}, "contains spaces"},
        LookupCase{"NotAName", "name=a!b", 200, {}, "neither a host name nor an IP address"},
        LookupCase{"EmptyName", "name=", 200, {}, "No host name was given"},
        LookupCase{"NoName", "host=8.8.8.8", 400, {}, "No name was given"},
        LookupCase{"NoQuery", "", 400, {}, "No name was given"},
        // The name is echoed, but never so that a line holds the map service base.
        LookupCase{"EchoedNameCannotForgeAMapLine", "name=%0d%0a<a href=\"http://127.0.0.1:8053/mark=1,2\">", 200, {},
                   "contains spaces"},
        LookupCase{"EchoedNameWithRawUrl", "name=http://127.0.0.1:8053/mark=1,2", 200, {}, "neither a host name"}),
    CaseName());

TEST(LocationPage, MapLineEndsInTheMarkAndTwoCharacters) {
    LocationReport report;
    report.name = "x";
    Place p{"C", "R", "K", -0.5, 170.25};
    report.addresses.push_back({*parseIpLiteral("8.8.8.8"), p, ""});
    // locationPage builds the page from a report and the map base alone, with no service.
    std::string page = locationPage(report, "http://h:1/");
    std::size_t at = page.find("http://h:1/");
    // Cuts out the line holding the base, from after the newline before it to the newline after
    // it; if none came before, rfind gives npos and npos + 1 wraps to 0, the page's start.
    std::string line = page.substr(page.rfind('\n', at) + 1, page.find('\n', at) - page.rfind('\n', at) - 1);
    // Coordinates get five decimals, so −0.5 and 170.25 become -0.50000,170.25000, followed only
    // by the closing quote and the tag's end.
    EXPECT_TRUE(line.ends_with("/mark=-0.50000,170.25000\">")) << line;
    // The base must appear once, so the scanner finds exactly one map line.
    EXPECT_EQ(page.find("http://h:1/", at + 1), std::string::npos);
}

// --- Reopening ---------------------------------------------------------------------------------

TEST(Reopen, SwapsInTheNewDatabaseAndKeepsTheOldOneWhenTheNewIsBad) {
    TempDir dir;
    FixtureData data(dir);
    // Serves a copy, so the test can replace live without touching the fixture files.
    auto live = dir.file("live.mmdb");
    std::filesystem::copy_file(data.flatV4, live);
    ServiceOptions o;
    o.databases = {live.string()};
    o.atlas = data.atlas.string();
    o.resolver = fakeResolver({});
    LocationService service(o);
    auto page = [&] { return service.handle({"GET", "/cgi-bin/ip2ll?name=8.8.8.8", 10, "t"}).body; };
    ASSERT_NE(page().find("Mountain View"), std::string::npos);

    MmdbWriter next(4, "city ipv4");
    next.insert("8.8.8.0/24", flatCityRecord("Paris", "Ile-de-France", "FR", 48.8566f, 2.3522f));
    next.write(dir.file("next.mmdb"));

    // Requests go on while the database is swapped under them, and every one is answered from one of the two.
    std::atomic<bool> done{false};
    // A page naming neither city counts as odd, and none may be.
    std::atomic<int> answered{0}, odd{0};
    std::thread asker([&] {
        while (!done) {
            std::string body = page();
            bool known = body.find("Mountain View") != std::string::npos || body.find("Paris") != std::string::npos;
            odd += !known;
            ++answered;
        }
    });
    // Each swap waits for the asker to be answered once more, so that requests
    // and swaps interleave however the threads are scheduled (60 s at most).
    auto answeredBeyond = [&](int seen) { return eventually([&] { return answered.load() > seen; }); };
    // Even i copies next.mmdb, odd i the first fixture: the 20 swaps alternate Paris and Mountain
    // View and end on the fixture at i = 19.
    for (int i = 0; i < 20; ++i) {
        // Waits from the current count, so each swap comes only after at least one more answer.
        if (!answeredBeyond(answered.load())) {
            ADD_FAILURE() << "the asker stopped being answered";
            break;
        }
        // Copying under a staged name and renaming it over live replaces the file in one step, so
        // the live path never holds a half-copied file.
        std::filesystem::copy_file(i % 2 ? data.flatV4 : dir.file("next.mmdb"), dir.file("staged.mmdb"),
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(dir.file("staged.mmdb"), live);
        service.reopenDatabases();
    }
    // After the loop the fixture is live, so one last swap to Paris gives the state the checks
    // below expect.
    std::filesystem::copy_file(dir.file("next.mmdb"), dir.file("staged.mmdb"), std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(dir.file("staged.mmdb"), live);
    service.reopenDatabases();
    // The asker is stopped and joined before the counters are read, so they are final.
    done = true;
    asker.join();
    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(odd.load(), 0);
    EXPECT_NE(page().find("Paris"), std::string::npos);

    // A file that is not a database: the reopen throws and the service keeps answering from Paris.
    writeFile(dir.file("staged.mmdb"), "damaged");
    std::filesystem::rename(dir.file("staged.mmdb"), live);
    EXPECT_THROW(service.reopenDatabases(), Failure);
    EXPECT_NE(page().find("Paris"), std::string::npos);
    // With the file gone the reopen throws again, and the old database still answers.
    std::filesystem::remove(live);
    EXPECT_THROW(service.reopenDatabases(), Failure);
    EXPECT_NE(page().find("Paris"), std::string::npos);
}

TEST(ServiceData, MissingOrBadAtlasIsRefused) {
    TempDir dir;
    FixtureData data(dir);
    ServiceOptions o;
    o.databases = {data.flatV4.string()};
    // A missing atlas file, a cut-off topology and an empty database list each make construction
    // throw.
    o.atlas = dir.file("nothing.json").string();
    EXPECT_THROW(LocationService{o}, Failure);
    writeFile(dir.file("bad.json"), "{\"type\":\"Topology\"");
    o.atlas = dir.file("bad.json").string();
    EXPECT_THROW(LocationService{o}, Failure);
    o.atlas = data.atlas.string();
    o.databases = {};
    EXPECT_THROW(LocationService{o}, Failure);
}

}  // namespace
}  // namespace vimbrel::test
