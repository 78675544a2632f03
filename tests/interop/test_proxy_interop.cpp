// The tool's whole lookup chain through the HTTP proxies people run, from
// Debian, each in front of the bundled service and of nginx: the page and
// every map arrive byte for byte, an error page is scanned like any page, and
// a proxy's own error page lands in the page file without a message.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "composite/map_arrival.h"
#include "lookup/location_query.h"
#include "platform/bitmap.h"
#include "platform/grep.h"
#include "platform/http_client.h"
#include "tests/service/service_test_support.h"
#include "tests/support/testdata/gif_builder.h"
#include "tests/support/http_peers.h"
#include "tests/support/peer_process.h"
#include "tests/support/testdata/temp_dir.h"

#ifndef VIMBREL_SERVICE_EXE
#error "VIMBREL_SERVICE_EXE must name the built vimbrel-service"
#endif

namespace vimbrel::test {
namespace {

const std::string kPagePath = "/cgi-bin/ip2ll?name=";
// A path neither origin serves, so each answers with its 404 page.
const std::string kMissingPath = "/cgi-bin/nowhere?name=";

// Where a lookup's requests finally go, and what it answers them with itself.
class Origin {
public:
    virtual ~Origin() = default;
    virtual std::uint16_t port() const = 0;
    // The body the origin gives for `url` (one of its own), asked directly.
    virtual std::string bodyFor(const std::string& url) const = 0;
    // The maps that the page for "8.8.8.8" and the 404 page link to.
    virtual std::size_t mapsOnPage() const = 0;
    virtual std::size_t mapsOn404Page() const = 0;
    virtual void stop() = 0;

    // Ends in "/", which is why request paths are joined after dropping their leading slash.
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }
};

// The bundled service, the program built in the tree, with the tests' small databases.
class ServiceOrigin : public Origin {
public:
    // data_ is built from dataDir_, so dataDir_ must stay declared first.
    ServiceOrigin() : data_(dataDir_) {
        process_ = std::make_unique<PeerProcess>(
            std::vector<std::string>{VIMBREL_SERVICE_EXE, "--port", "0", "--db", data_.flatV4.string(), "--atlas",
                                     data_.atlas.string()},
            dataDir_.file("service.log"));
        // With port 0 the service picks its own port, which is read from the log line's capture
        // group; when no port is found, the log is put in the error.
        const auto port = process_->waitLog(std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"));
        if (!port) throw std::runtime_error("vimbrel-service did not start:\n" + readFile(dataDir_.file("service.log")));
        port_ = static_cast<std::uint16_t>(std::stoi(*port));
    }
    std::uint16_t port() const override { return port_; }
    std::string bodyFor(const std::string& url) const override {
        const std::string path = url.substr(base().size() - 1);
        return splitAnswer(httpExchange(port_, toolRequest(path))).body;
    }
    std::size_t mapsOnPage() const override { return 1; }  // 8.8.8.8 lies in Mountain View
    std::size_t mapsOn404Page() const override { return 0; }
    void stop() override { process_->stop(); }

private:
    TempDir dataDir_;
    FixtureData data_;
    std::unique_ptr<PeerProcess> process_;
    std::uint16_t port_ = 0;
};

// nginx serving a location page, a 404 page and their maps as static files.
class NginxFilesOrigin : public Origin {
public:
    // Three map links, each served with its mark at a different x position. base() works here
    // because nginx_ is already constructed.
    NginxFilesOrigin() {
        const std::string mapLinks[] = {"mark=37.42200,-122.08500", "mark=-33.86880,151.20900", "mark=35.68950,139.69170"};
        std::string page = "<html><body>\r\n<p>8.8.8.8</p>\r\n";
        for (std::size_t i = 0; i < std::size(mapLinks); ++i) {
            page += "<img src=\"" + base() + "map/" + mapLinks[i] + "\">\r\n";
            serveMap(mapLinks[i], static_cast<int>(i));
        }
        nginx_.serve("/cgi-bin/ip2ll", page + "</body></html>\r\n");
        // The 404 page links one map of its own, drawn with mark position 3.
        const std::string missing = "mark=0.00000,0.00000";
        nginx_.serve("/404.htm", "<html><body>\r\nno such page, but a map:\r\n<img src=\"" + base() + "map/" + missing +
                                     "\">\r\n</body></html>\r\n");
        serveMap(missing, 3);
    }
    std::uint16_t port() const override { return nginx_.port(); }
    std::string bodyFor(const std::string& url) const override {
        std::string path = url.substr(base().size() - 1);
        // The query is dropped, and any "nowhere" path is mapped to the 404 file, the body
        // expected for it.
        path = path.substr(0, path.find('?'));
        if (path.rfind("/cgi-bin/nowhere", 0) == 0) path = "/404.htm";
        // relative_path drops the leading "/"; joining an absolute path would replace the root
        // instead of going under it.
        return readFile(nginx_.root() / std::filesystem::path(path).relative_path());
    }
    std::size_t mapsOnPage() const override { return 3; }
    std::size_t mapsOn404Page() const override { return 1; }
    void stop() override { nginx_.stop(); }

private:
    // A 512 x 256 map with its own mark, as the map service's are.
    void serveMap(const std::string& mark, int which) {
        // A checkerboard of 16 x 16 squares in indices 0 and 1, then a 10 x 10 red mark at x = 60
        // + 100 * which; for which = 3 that is x 360..369, inside the 512 width.
        std::vector<std::uint8_t> indices(512 * 256, 0);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 512; ++x) indices[static_cast<std::size_t>(y) * 512 + x] = ((x / 16 + y / 16) % 2);
        for (int y = 100; y < 110; ++y)
            for (int x = 60 + 100 * which; x < 70 + 100 * which; ++x) indices[static_cast<std::size_t>(y) * 512 + x] = 2;
        const GifRecipe map = singleFrameGif(512, 256, ColorTable{{255, 255, 255}, {200, 220, 255}, {255, 0, 0}, {0, 0, 0}}, indices);
        // The path part of the map link, found by the same base-length cut as in bodyFor, so the
        // file is served where the tool will ask for it.
        const std::string prefix = mapLinkPrefix(base()).substr(base().size() - 1);
        nginx_.serve(prefix + mark + kMapSuffix, buildGif(map).bytes);
    }

    NginxOrigin nginx_;
};

enum class OriginKind { Service, Nginx };

struct InteropCase {
    ProxyKind proxy;
    OriginKind origin;
    // Squid and Privoxy are given 503 here, Tinyproxy 500.
    int stoppedOriginStatus;  // what the proxy answers when the origin is gone
};
std::string caseName(const InteropCase& c) {
    return proxyName(c.proxy) + (c.origin == OriginKind::Service ? "_VimbrelService" : "_Nginx");
}
// Lets gtest print a case by its name in failure messages.
void PrintTo(const InteropCase& c, std::ostream* os) { *os << caseName(c); }

class ProxyInterop : public ::testing::TestWithParam<InteropCase> {
protected:
    // Cases whose proxy or nginx program is missing are skipped before any process starts; the
    // origin is created before the proxy.
    void SetUp() override {
        const InteropCase& c = GetParam();
        if (!proxyProgram(c.proxy)) GTEST_SKIP() << proxyName(c.proxy) << " is not installed here";
        if (c.origin == OriginKind::Nginx && !nginxProgram()) GTEST_SKIP() << "nginx is not installed here";
        if (c.origin == OriginKind::Service) {
            origin = std::make_unique<ServiceOrigin>();
        } else {
            origin = std::make_unique<NginxFilesOrigin>();
        }
        proxy = std::make_unique<HttpProxy>(c.proxy);
    }

    // The lookup of "8.8.8.8" through the proxy, as the window runs it, with
    // the page asked for under `pagePath`. Every map is kept as it arrived.
    void lookUp(const std::string& pagePath) {
        // Both clients write their bodies to files in the work folder, which page() and the map
        // handler read back.
        pageClient.Body = work.folder() + kPageFileName;
        pageClient.InputFileMode = true;
        mapClient.Body = work.folder() + kMapFileName;
        mapClient.InputFileMode = true;
        // The page URL is the origin's base joined with the page path minus its leading "/".
        LookupConfig config{origin->base() + pagePath.substr(1), origin->base(), work.folder()};
        // The search fields send every request through the proxy on 127.0.0.1.
        LocationLookup lookup(pageClient, grep, mapClient, mapLink, config, [&] {
            SearchFields f;
            f.host = "8.8.8.8";
            f.proxyUse = true;
            f.proxyHost = "127.0.0.1";
            f.proxyPort = std::to_string(proxy->port());
            return f;
        });
        // Grep matches on the page go back into the lookup.
        grep.OnMatch = [&](TGrep& sender, RE_LineInfo_t& info) { lookup.GrepMatch(sender, info); };
        MapPanes panes{[&](const Bitmap24&) { ++shown; }, [](const Bitmap24&) {}};
        // The body is read before mapArrival runs, so the check below compares exactly what the
        // client wrote.
        mapClient.OnSuccess = [&](int code) {
            arrived.emplace_back(mapLink + kMapSuffix, readFile(work.file(kMapFileName)));
            mapArrival(code, work.folder() + kMapFileName, mapBitmap, composite, panes);
        };
        lookup.Search();
    }

    std::string page() const { return readFile(work.file(kPageFileName)); }

    // Each map's bytes must equal what the origin gives for that URL when asked directly, and
    // every map must have reached the map pane.
    void expectMapsByteForByte(std::size_t count) {
        ASSERT_EQ(arrived.size(), count) << proxy->logs();
        for (const auto& [url, bytes] : arrived) {
            EXPECT_EQ(bytes, origin->bodyFor(url)) << url;
        }
        EXPECT_EQ(shown, static_cast<int>(count)) << "every map shown";
    }

    std::unique_ptr<Origin> origin;
    std::unique_ptr<HttpProxy> proxy;
    TempDir work;
    TNMHTTP pageClient, mapClient;
    TGrep grep;
    std::string mapLink;
    Bitmap24 mapBitmap, composite{512, 256};
    std::vector<std::pair<std::string, std::string>> arrived;  // URL, body
    int shown = 0;
};

TEST_P(ProxyInterop, ThePageAndEveryMapArriveByteForByte) {
    ASSERT_NO_THROW(lookUp(kPagePath)) << proxy->logs();
    EXPECT_EQ(pageClient.lastStatus(), 200);
    EXPECT_EQ(page(), origin->bodyFor(origin->base() + kPagePath.substr(1) + "8.8.8.8"));
    expectMapsByteForByte(origin->mapsOnPage());
}

// The status is 404, yet the page is still scanned: the service's 404 page links no maps, the
// nginx one links one.
TEST_P(ProxyInterop, A404PageIsScannedLikeAnyPage) {
    ASSERT_NO_THROW(lookUp(kMissingPath)) << proxy->logs();
    EXPECT_EQ(pageClient.lastStatus(), 404);
    EXPECT_EQ(page(), origin->bodyFor(origin->base() + kMissingPath.substr(1) + "8.8.8.8"));
    expectMapsByteForByte(origin->mapsOn404Page());
}

TEST_P(ProxyInterop, TheProxysOwnErrorPageLandsInThePageFileWithoutAMessage) {
    // With the origin gone, the proxy answers with its own error page and the case's status.
    origin->stop();
    ASSERT_NO_THROW(lookUp(kPagePath)) << proxy->logs();
    EXPECT_EQ(pageClient.lastStatus(), GetParam().stoppedOriginStatus);
    const std::string answer = page();
    // The proxy's own page is recognised by its name appearing in the text, in any case; such a
    // page links no maps.
    EXPECT_TRUE(std::regex_search(answer, std::regex(proxyName(GetParam().proxy), std::regex::icase)))
        << "not the proxy's own page:\n" << answer;
    EXPECT_TRUE(arrived.empty());
}

INSTANTIATE_TEST_SUITE_P(Peers, ProxyInterop,
                         ::testing::Values(InteropCase{ProxyKind::Squid, OriginKind::Service, 503},
                                           InteropCase{ProxyKind::Squid, OriginKind::Nginx, 503},
                                           InteropCase{ProxyKind::Tinyproxy, OriginKind::Service, 500},
                                           InteropCase{ProxyKind::Tinyproxy, OriginKind::Nginx, 500},
                                           InteropCase{ProxyKind::Privoxy, OriginKind::Service, 503},
                                           InteropCase{ProxyKind::Privoxy, OriginKind::Nginx, 503}),
                         [](const auto& info) { return caseName(info.param); });

}  // namespace
}  // namespace vimbrel::test
