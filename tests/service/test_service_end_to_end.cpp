// The tool's own lookup chain against the running service: a host name in,
// its mark in the composite out.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "composite/map_arrival.h"
#include "lookup/location_query.h"
#include "platform/bitmap.h"
#include "platform/grep.h"
#include "platform/http_client.h"
#include "service/map_projection.h"
#include "service/map_render.h"
#include "tests/service/service_test_support.h"
#include "tests/support/named_cases.h"
#include "tests/support/picture_match.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {
namespace {

using service::Pixel;

struct ChainCase {
    std::string name;
    std::string host;
    // An empty list means the page gives no mark, so no map is fetched.
    std::vector<std::pair<double, double>> marks;  // as the page writes them
};

class LookupChain : public ::testing::TestWithParam<ChainCase> {
protected:
    // Both IPv4 and IPv6 fixture databases are loaded. multi.example resolves to three addresses,
    // and only two of them get a mark.
    LookupChain() : data(dir), running(options()) {}
    service::ServiceOptions options() {
        service::ServiceOptions o;
        o.databases = {data.flatV4.string(), data.flatV6.string()};
        o.atlas = data.atlas.string();
        o.resolver = fakeResolver({{"multi.example", {"8.8.8.8", "192.168.0.1", "1.1.1.1"}}});
        return o;
    }
    static service::Rgb colorAt(const Bitmap24& b, Pixel p) {
        // Bitmap24 rows hold pixels as blue, green, red, so the bytes are read in reverse into
        // Rgb.
        const std::uint8_t* px = b.row(p.y) + 3 * p.x;
        return {px[2], px[1], px[0]};
    }

    TempDir dir;
    FixtureData data;
    RunningService running;
};

TEST_P(LookupChain, EndsWithTheMarksInTheComposite) {
    TempDir work;
    TNMHTTP pageClient, mapClient;
    // Both clients write their bodies to fixed files in the work folder, where the lookup and
    // mapArrival read them.
    pageClient.Body = work.folder() + kPageFileName;
    pageClient.InputFileMode = true;
    mapClient.Body = work.folder() + kMapFileName;
    mapClient.InputFileMode = true;
    TGrep grep;
    std::string mapLink;
    LookupConfig config{"http://127.0.0.1:" + std::to_string(running.port()) + "/cgi-bin/ip2ll?name=", running.base(),
                        work.folder()};
    LocationLookup lookup(pageClient, grep, mapClient, mapLink, config, [&] {
        SearchFields f;
        f.host = GetParam().host;
        return f;
    });
    // Each grep match goes back to the lookup, which turns the page into map requests.
    grep.OnMatch = [&](TGrep& sender, RE_LineInfo_t& info) { lookup.GrepMatch(sender, info); };

    Bitmap24 mapBitmap, composite(512, 256);
    int arrivals = 0;
    // The first pane callback counts the maps that arrive, and the second ignores its bitmap.
    MapPanes panes{[&](const Bitmap24&) { ++arrivals; }, [](const Bitmap24&) {}};
    mapClient.OnSuccess = [&](int code) { mapArrival(code, work.folder() + kMapFileName, mapBitmap, composite, panes); };

    // The checks below assume the whole chain, pages and maps, has finished when Search returns.
    lookup.Search();

    // Each map is the base map with its own mark; the composite is their darken blend on white.
    ASSERT_EQ(arrivals, static_cast<int>(GetParam().marks.size()));
    const service::Palette& palette = service::mapPalette(true);
    // The expected composite starts white. Each mark's map is drawn from the service's own base
    // map and palette, then darkened in, the same blend expected of mapArrival.
    Bitmap24 expected(512, 256);
    for (auto [lat, lon] : GetParam().marks) {
        service::IndexedImage map = *running.service().baseMap(139.767, true);
        service::drawMark(map, service::pixelOf(lat, lon, 139.767));
        Bitmap24 rgb(512, 256);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 512; ++x) {
                const service::Rgb c = palette[map.at(x, y)];
                std::uint8_t* px = rgb.row(y) + 3 * x;
                // Stored as blue, green, red to match the Bitmap24 byte order.
                px[0] = c.b, px[1] = c.g, px[2] = c.r;
            }
        expected = darkened(expected, rgb);
    }
    EXPECT_THAT(composite, samePicture(expected));
    for (auto [lat, lon] : GetParam().marks) {
        const service::Rgb c = colorAt(composite, service::pixelOf(lat, lon, 139.767));
        // Low green and blue at each mark show it stayed red after darkening.
        EXPECT_LT(c.g, 64) << lat << "," << lon;  // red, whatever lies under it
        EXPECT_LT(c.b, 64) << lat << "," << lon;
    }
}

// A private address and a host name with a space both end with no map.
INSTANTIATE_TEST_SUITE_P(Cases, LookupChain,
                         ::testing::Values(ChainCase{"Ipv4", "8.8.8.8", {{37.422, -122.085}}},
                                           ChainCase{"Ipv6", "2001:4860:4860::8888", {{45.5019, -73.5674}}},
                                           ChainCase{"SeveralAddresses", "multi.example", {{37.422, -122.085}, {-33.8688, 151.209}}},
                                           ChainCase{"Private", "192.168.0.1", {}},
                                           ChainCase{"Spaces", "a host", {}}),
                         CaseName());

}  // namespace
}  // namespace vimbrel::test
