// The map side of the bundled service: where a position lands, what the base
// map shows, what a map request may say, and the GIF it gets back.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "composite/map_arrival.h"
#include "platform/bitmap.h"
#include "platform/failure.h"
#include "platform/gif_decode.h"
#include "service/atlas.h"
#include "service/gif_encode.h"
#include "service/location_service.h"
#include "service/map_projection.h"
#include "service/map_render.h"
#include "service/map_request.h"
#include "tests/service/service_test_support.h"
#include "tests/support/named_cases.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {
namespace {

using namespace vimbrel::service;

constexpr double kToolCentre = 139.767;  // the centre the tool asks for

Bitmap24 decode(const std::string& gif) {
    // Views the string's bytes as a span for the decoder, without copying them.
    return decodeGifBytes({reinterpret_cast<const std::uint8_t*>(gif.data()), gif.size()});
}

// The pixel's colour in the decoded map, as red, green, blue.
Rgb colorAt(const Bitmap24& b, int x, int y) {
    // Rows hold three bytes per pixel in blue, green, red order, hence the reversal into Rgb.
    const std::uint8_t* p = b.row(y) + 3 * x;
    return {p[2], p[1], p[0]};
}

// --- Where a position lands ---------------------------------------------------------------

struct PixelCase {
    std::string name;
    double lat, lon, centre;
    Pixel expected;
};

class PixelOfPosition : public ::testing::TestWithParam<PixelCase> {};

TEST_P(PixelOfPosition, IsTheEquirectangularPixelAroundTheCentre) {
    const PixelCase& c = GetParam();
    // The table's numbers fit x = floor((lon − centre + 180) / 360 × 512) mod 512 and y =
    // floor((90 − lat) / 180 × 256) held at 255. Mountain View on the tool's centre: −122.085 −
    // 139.767 + 180 = −81.852, plus 360 is 278.148, × 512 / 360 ≈ 395.6, column 395; (90 − 37.422)
    // × 256 / 180 ≈ 74.8, row 74.
    EXPECT_EQ(pixelOf(c.lat, c.lon, c.centre), c.expected);
}

// 0.7° north falls just into row 127 while 0.7° south stays in row 128; 180° east on centre 0
// reaches 512 and wraps to column 0, while 179.9° gives 511.86, column 511; the south pole's 256
// is held to the last row, 255.
INSTANTIATE_TEST_SUITE_P(
    Table, PixelOfPosition,
    ::testing::Values(PixelCase{"EquatorAtTheCentre", 0, kToolCentre, kToolCentre, {256, 128}},
                      PixelCase{"TokyoOnTheToolsMap", 35.7, kToolCentre, kToolCentre, {256, 77}},
                      PixelCase{"JustNorthOfTheEquator", 0.7, 0, 0, {256, 127}},
                      PixelCase{"JustSouthOfTheEquator", -0.7, 0, 0, {256, 128}},
                      PixelCase{"NorthPoleIsTheTopRow", 90, 0, kToolCentre, {57, 0}},
                      PixelCase{"SouthPoleIsTheBottomRow", -90, 0, kToolCentre, {57, 255}},
                      PixelCase{"East180", 0, 180, kToolCentre, {313, 128}},
                      PixelCase{"West180IsTheSameMeridian", 0, -180, kToolCentre, {313, 128}},
                      PixelCase{"Centre0Meridian0", 0, 0, 0, {256, 128}},
                      PixelCase{"CentreShiftWest", 0, 0, -90, {384, 128}},
                      PixelCase{"SeamIsColumn0", 0, -180, 0, {0, 128}},
                      PixelCase{"East180OnCentre0WrapsToColumn0", 0, 180, 0, {0, 128}},
                      PixelCase{"JustWestOfTheSeamIsColumn511", 0, 179.9, 0, {511, 128}},
                      PixelCase{"MountainView", 37.422, -122.085, kToolCentre, {395, 74}},
                      PixelCase{"Sydney", -33.8688, 151.209, kToolCentre, {272, 176}}),
    CaseName());

// --- Map requests ---------------------------------------------------------------------------

TEST(MapRequestParse, TheToolsRequestWithGluedKeys) {
    // The tool writes border=1 and lat= with no slash between them; both keys must still be read.
    MapRequest r = parseMapRequest("color=1/border=1lat=35.70000/lon=139.76700/mark=37.42200,-122.08500/proj=rect/format=.gif");
    EXPECT_TRUE(r.color);
    EXPECT_TRUE(r.border);
    EXPECT_DOUBLE_EQ(r.lat, 35.7);
    EXPECT_DOUBLE_EQ(r.lon, 139.767);
    ASSERT_EQ(r.marks.size(), 1u);
    EXPECT_DOUBLE_EQ(r.marks[0].lat, 37.422);
    EXPECT_DOUBLE_EQ(r.marks[0].lon, -122.085);
}

TEST(MapRequestParse, SeveralMarksAndDefaults) {
    // Marks are split by semicolons and accept a leading plus, no leading zero and −0; color and
    // border default to off and lon to 0.
    MapRequest r = parseMapRequest("mark=1,2;-3.5,+4.25;.5,-0");
    EXPECT_FALSE(r.color);
    EXPECT_FALSE(r.border);
    EXPECT_EQ(r.lon, 0);
    ASSERT_EQ(r.marks.size(), 3u);
    EXPECT_DOUBLE_EQ(r.marks[1].lat, -3.5);
    EXPECT_DOUBLE_EQ(r.marks[1].lon, 4.25);
    EXPECT_DOUBLE_EQ(r.marks[2].lat, 0.5);
    EXPECT_TRUE(parseMapRequest("").marks.empty());
    EXPECT_TRUE(parseMapRequest("color=1//lon=3/").color);  // empty segments are skipped
}

class MapRequestRejected : public ::testing::TestWithParam<const char*> {};

TEST_P(MapRequestRejected, WithAReason) {
    EXPECT_THROW(parseMapRequest(GetParam()), Failure);
}

// Refused: flags other than 0 or 1, latitude over 90, longitude past ±180, exponents, hex, inf,
// nan, empty or malformed numbers, a mark without its longitude or with a trailing semicolon,
// unknown keys even when glued on, a key given twice, an over-long number, and a list whose marks
// are each valid, so only the list as a whole can be refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapRequestRejected,
    ::testing::Values("color=2", "border=yes", "lat=91", "lon=-180.5", "lon=1e2", "lon=inf", "lon=nan", "lon=",
                      "lon=1.2.3", "lon=0x10", "lat=--1", "mark=1", "mark=1,2;", "mark=91,0", "mark=0,181", "mark=a,b",
                      "proj=merc", "format=.png", "zoom=3", "color=1zoom=3", "color", "lon=1/lon=2",
                      "border=1border=1", "lon=00000000000000000000000000000001.5",
                      "mark=0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;"
                      "0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;"
                      "0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;0,0;"
                      "0,0;0,0;0,0;0,0;0,0"));

// --- The base map -----------------------------------------------------------------------------

class BaseMap : public ::testing::Test {
protected:
    // Every test here draws from the same tiny fixture topology.
    Atlas atlas = parseAtlas(tinyAtlasJson());
    // Reads the colour index where a position lands, so checks can be written in degrees.
    std::uint8_t at(const IndexedImage& image, double lat, double lon, double centre) {
        Pixel p = pixelOf(lat, lon, centre);
        return image.at(p.x, p.y);
    }
};

TEST_F(BaseMap, LandSeaCoastAndBorderWhereTheAtlasPutsThem) {
    IndexedImage m = renderBaseMap(atlas, 0, true);
    EXPECT_EQ(at(m, 10, 10, 0), kLand);
    EXPECT_EQ(at(m, 10, 30, 0), kLand);
    EXPECT_EQ(at(m, -45, 10, 0), kSea);
    EXPECT_EQ(at(m, 10, 20, 0), kBorder);  // the arc A and B share
    EXPECT_EQ(at(m, 10, 0, 0), kCoast);
    EXPECT_EQ(at(m, 10, 40, 0), kCoast);

    // Without border lines, the border and coast pixels come out as plain land.
    IndexedImage plain = renderBaseMap(atlas, 0, false);
    EXPECT_EQ(at(plain, 10, 20, 0), kLand);
    EXPECT_EQ(at(plain, 10, 0, 0), kLand);
}

TEST_F(BaseMap, IslandAcrossTheAntimeridianIsWholeWithoutACutLine) {
    IndexedImage m = renderBaseMap(atlas, 0, true);
    // Points on both sides of ±180 are land with no seam line between them, and ±160 lies outside
    // the island.
    for (double lon : {175.0, 179.6, -179.6, -175.0}) EXPECT_EQ(at(m, -15, lon, 0), kLand) << lon;
    EXPECT_EQ(at(m, -15, -160, 0), kSea);
    EXPECT_EQ(at(m, -15, 160, 0), kSea);
}

TEST_F(BaseMap, PolarCapIsFilledDownToThePole) {
    IndexedImage m = renderBaseMap(atlas, 0, true);
    // Every 37th column of the bottom row must be land: the cap is filled all the way to the pole,
    // not only to its outline.
    for (int x = 0; x < kMapWidth; x += 37) EXPECT_EQ(m.at(x, kMapHeight - 1), kLand) << x;
    EXPECT_EQ(at(m, -85, 100, 0), kLand);
    EXPECT_EQ(at(m, -60, 100, 0), kSea);
}

TEST_F(BaseMap, ShiftedCentreMovesEveryPlaceWithIt) {
    // A centre of 180 puts the antimeridian mid-map, and the island across it must still be land.
    for (double centre : {kToolCentre, -100.0, 180.0}) {
        IndexedImage m = renderBaseMap(atlas, centre, true);
        EXPECT_EQ(at(m, 10, 10, centre), kLand) << centre;
        EXPECT_EQ(at(m, 10, 30, centre), kLand) << centre;
        EXPECT_EQ(at(m, -45, 10, centre), kSea) << centre;
        EXPECT_EQ(at(m, -15, 179.6, centre), kLand) << centre;
        EXPECT_EQ(at(m, -15, -179.6, centre), kLand) << centre;
    }
}

// Each of these throws: empty or unfinished JSON, the wrong top-level shape or type, no objects,
// an arc index past the arcs, a non-numeric coordinate, and the geometry cases below.
TEST(AtlasParse, BadTopologiesAreRefusedWithAReason) {
    for (const char* text : {"", "{", "[]", R"({"type":"Feature"})", R"({"type":"Topology","arcs":[],"objects":{}})",
                             R"({"type":"Topology","arcs":[[[0,0],[1,1]]],"objects":{"land":{"type":"Polygon","arcs":[[5]]}}})",
                             R"({"type":"Topology","arcs":[[["x",0]]],"objects":{"land":{"type":"Polygon","arcs":[[0]]}}})",
                             // Points off the globe, which once made the longitude unwrapping loop for ever.
                             R"({"type":"Topology","arcs":[[[0,0],[1e300,0],[0,0]]],"objects":{"land":{"type":"Polygon","arcs":[[0]]}}})",
                             R"({"type":"Topology","arcs":[[[0,0],[0,91],[1,0]]],"objects":{"land":{"type":"Polygon","arcs":[[0]]}}})",
                             R"({"type":"Topology","transform":{"scale":[1e308,1],"translate":[0,0]},)"
                             R"("arcs":[[[0,0],[10,0],[0,1]]],"objects":{"land":{"type":"Polygon","arcs":[[0]]}}})",
                             // A ring that winds round the globe again and again.
                             R"({"type":"Topology","arcs":[[[0,0],[170,1],[340,0],[150,1],[320,0],[130,1],[300,0],[0,0]]],)"
                             R"("objects":{"land":{"type":"Polygon","arcs":[[0]]}}})"}) {
        EXPECT_THROW(parseAtlas(text), Failure) << text;
    }
}

TEST(AtlasParse, QuantizedArcsAreDeltaDecoded) {
    // The first point (20, 80) gives lon 20 × 0.5 − 10 = 0 and lat 80 × 0.25 − 20 = 0; later
    // points are deltas, so the third is (20 + 40 + 0, 80 + 0 + 40) = (60, 120), giving lon 20 and
    // lat 10.
    Atlas a = parseAtlas(R"({"type":"Topology","transform":{"scale":[0.5,0.25],"translate":[-10,-20]},
        "arcs":[[[20,80],[40,0],[0,40],[-40,0],[0,-40]]],
        "objects":{"land":{"type":"Polygon","arcs":[[0]]}}})");
    ASSERT_EQ(a.land.size(), 1u);
    const Ring& r = a.land[0].rings.at(0);
    ASSERT_EQ(r.size(), 5u);
    EXPECT_DOUBLE_EQ(r[0].lon, 0);
    EXPECT_DOUBLE_EQ(r[0].lat, 0);
    EXPECT_DOUBLE_EQ(r[2].lon, 20);
    EXPECT_DOUBLE_EQ(r[2].lat, 10);
}

// --- Marks and the GIF ---------------------------------------------------------------------------

TEST(Mark, RedDiscWithDarkRimDarkerThanEveryBaseColour) {
    // Checked for both palettes, colour and grey.
    for (bool color : {true, false}) {
        const Palette& p = mapPalette(color);
        for (MapColor base : {kSea, kLand, kCoast, kBorder})
            for (MapColor mark : {kMarkFill, kMarkEdge}) {
                // After a per-channel minimum with the base, the mark is still not the base.
                Rgb blended{std::min(p[base].r, p[mark].r), std::min(p[base].g, p[mark].g), std::min(p[base].b, p[mark].b)};
                EXPECT_NE(blended, p[base]) << color << " " << int(base) << " " << int(mark);
            }
        EXPECT_GT(p[kMarkFill].r, 200);
        EXPECT_LT(p[kMarkFill].g, 64);
        EXPECT_LT(p[kMarkEdge].r + p[kMarkEdge].g + p[kMarkEdge].b, 100);
    }
    // markPixel takes offsets from the mark's centre: the centre is fill, three pixels out along
    // an axis is the rim, and (3, 3) lies outside the disc.
    EXPECT_EQ(markPixel(0, 0), kMarkFill);
    EXPECT_EQ(markPixel(3, 0), kMarkEdge);
    EXPECT_EQ(markPixel(0, -3), kMarkEdge);
    EXPECT_EQ(markPixel(3, 3), std::nullopt);
}

TEST(Mark, WrapsEastWestAndIsClippedAtThePoles) {
    IndexedImage m;
    // A new image is all sea; a mark at the top-left corner spills west past the seam and is cut
    // at the top edge.
    drawMark(m, {0, 0});
    EXPECT_EQ(m.at(0, 0), kMarkFill);
    EXPECT_EQ(m.at(511, 0), kMarkFill);  // one column west, round the seam
    // Three columns west, 509, is rim, as is three rows down.
    EXPECT_EQ(m.at(509, 0), kMarkEdge);
    EXPECT_EQ(m.at(0, 3), kMarkEdge);
    EXPECT_EQ(m.at(256, 0), kSea);
}

TEST(Gif, DecodesToTheImageWithThePalette) {
    IndexedImage m;
    // Writes colour indices 0 to 7 along row 5; they must decode to those palette entries, and
    // untouched pixels to the sea colour.
    for (int i = 0; i < 8; ++i) m.at(i, 5) = static_cast<std::uint8_t>(i);
    Bitmap24 b = decode(encodeGif(m, mapPalette(true)));
    ASSERT_EQ(b.width(), 512);
    ASSERT_EQ(b.height(), 256);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(colorAt(b, i, 5), mapPalette(true)[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(colorAt(b, 300, 200), mapPalette(true)[kSea]);
}

// --- Map answers of the service ----------------------------------------------------------------

class MapAnswers : public ::testing::Test {
protected:
    // dir must stay declared before data and service, which are built from it in declaration
    // order.
    MapAnswers() : data(dir) {}
    ServiceOptions options() {
        ServiceOptions o;
        o.databases = {data.flatV4.string()};
        o.atlas = data.atlas.string();
        o.resolver = fakeResolver({});
        return o;
    }
    HttpResponse get(LocationService& s, const std::string& target) { return s.handle({"GET", target, 10, "test"}); }

    TempDir dir;
    FixtureData data;
    LocationService service{options()};
};

struct MarkCase {
    std::string name;
    double lat, lon, centre;
};

class MarkOnTheMap : public MapAnswers, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(MarkOnTheMap, LandsOnItsPixelAndSurvivesTheDarkenBlend) {
    const MarkCase& c = GetParam();
    char centre[32];
    // Five decimals, as the tool writes its centre.
    std::snprintf(centre, sizeof centre, "%.5f", c.centre);
    const std::string head = std::string("/map/color=1/border=1lat=35.70000/lon=") + centre + "/";
    // The same map without the mark, to compare the composite against.
    HttpResponse base = get(service, head + "proj=rect/format=.gif");
    HttpResponse marked = get(service, head + markParameter(c.lat, c.lon) + "/proj=rect/format=.gif");
    ASSERT_EQ(marked.status, 200) << marked.body;
    EXPECT_EQ(marked.contentType, "image/gif");
    Bitmap24 baseMap = decode(base.body), map = decode(marked.body);
    ASSERT_EQ(map.width(), 512);
    ASSERT_EQ(map.height(), 256);

    Pixel p = pixelOf(c.lat, c.lon, c.centre);
    EXPECT_EQ(colorAt(map, p.x, p.y), mapPalette(true)[kMarkFill]);
    // The rim check three columns east is skipped where it would cross the seam at column 511.
    if (p.x + 3 < kMapWidth) {
        EXPECT_EQ(colorAt(map, p.x + 3, p.y), mapPalette(true)[kMarkEdge]);
    }

    // As the tool collects it: white, then the darken blend of both maps.
    const Bitmap24 composite = darkened(darkened(Bitmap24(512, 256), baseMap), map);
    int changed = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 512; ++x) changed += colorAt(composite, x, y) != colorAt(baseMap, x, y);
    EXPECT_NE(colorAt(composite, p.x, p.y), colorAt(baseMap, p.x, p.y));
    EXPECT_GT(changed, 10);  // the whole mark, not a lone pixel
    EXPECT_LT(changed, 50);
}

// The poles and ±180 put the mark on an edge, where it is clipped or wraps.
INSTANTIATE_TEST_SUITE_P(Table, MarkOnTheMap,
                         ::testing::Values(MarkCase{"Equator", 0, 10, kToolCentre},
                                           MarkCase{"MountainView", 37.422, -122.085, kToolCentre},
                                           MarkCase{"NorthPole", 90, 0, kToolCentre},
                                           MarkCase{"SouthPole", -90, 0, kToolCentre},
                                           MarkCase{"East180", 0, 180, kToolCentre},
                                           MarkCase{"West180", -10, -180, kToolCentre},
                                           MarkCase{"CentreShift", 10, 10, -90}),
                         CaseName());

TEST_F(MapAnswers, SameRequestGivesTheSameBytes) {
    const std::string target = "/map/color=1/border=1lat=35.70000/lon=139.76700/mark=37.42200,-122.08500;1,2/proj=rect/format=.gif";
    HttpResponse first = get(service, target);
    LocationService other(options());  // a fresh cache renders again
    // The same bytes from one service twice and from a service rendering afresh, so the output
    // depends only on the request.
    EXPECT_EQ(get(service, target).body, first.body);
    EXPECT_EQ(get(other, target).body, first.body);
    // color=0 must give other bytes; this target also leaves out the proj and format segments.
    EXPECT_NE(get(service, "/map/color=0/border=1lat=35.70000/lon=139.76700/mark=37.42200,-122.08500;1,2").body,
              first.body);
}

// A kept map is answered at once; one whose base map is still to be drawn waits for a worker.
TEST_F(MapAnswers, KeptMapsAreAnsweredAtOnceOthersAreNot) {
    const HttpRequest request{"GET", "/map/color=1/border=1lat=35.70000/lon=139.76700/mark=37.42200,-122.08500/proj=rect/format=.gif",
                              10, "test"};
    // Before any draw the base map is missing, so nothing is answered at once.
    EXPECT_FALSE(service.answerAtOnce(request));
    const HttpResponse drawn = service.handle(request);
    ASSERT_EQ(drawn.status, 200);
    // Once handle has drawn it, the same request comes back at once with the same bytes.
    const std::optional<HttpResponse> kept = service.answerAtOnce(request);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, 200);
    EXPECT_EQ(kept->contentType, "image/gif");
    EXPECT_EQ(kept->body, drawn.body);
    // A request that does not parse needs no worker, so its 400 comes at once.
    const std::optional<HttpResponse> bad = service.answerAtOnce({"GET", "/map/mark=91,0", 10, "test"});
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
}

// Once its base map is drawn, a map of a few marks is encoded at once, as a
// worker would encode it; one of many marks still goes to a worker.
TEST_F(MapAnswers, NewMapsOnADrawnBaseAreAnsweredAtOnceUnlessTheyHaveManyMarks) {
    const std::string head = "/map/color=1/border=1lat=35.70000/lon=139.76700/mark=";
    ASSERT_EQ(get(service, head + "37.42200,-122.08500/proj=rect/format=.gif").status, 200);  // draws the base map
    LocationService other(options());
    const std::string fewMarks = head + "10,20;-30,40/proj=rect/format=.gif";
    const std::optional<HttpResponse> atOnce = service.answerAtOnce({"GET", fewMarks, 10, "test"});
    ASSERT_TRUE(atOnce);
    EXPECT_EQ(atOnce->status, 200);
    EXPECT_EQ(atOnce->contentType, "image/gif");
    // Compared with a service that never answered at once, so the quick path must encode just as a
    // worker does.
    EXPECT_EQ(atOnce->body, get(other, fewMarks).body);
    std::string manyMarks = head + "0,0";
    // Builds nine marks, 0,0 to 8,0; that many are not answered at once, but a full request still
    // succeeds.
    for (int i = 1; i < 9; ++i) manyMarks += ";" + std::to_string(i) + ",0";
    EXPECT_FALSE(service.answerAtOnce({"GET", manyMarks, 10, "test"}));
    EXPECT_EQ(get(service, manyMarks).status, 200);
}

TEST_F(MapAnswers, RepeatedRequestsAreAnsweredFromTheKeptMaps) {
    const std::string head = "color=1/border=1lat=35.70000/lon=139.76700/";
    // mapGif returns a shared pointer to the kept bytes, so equal pointers mean the same kept
    // answer.
    auto gif = [&](LocationService& s, const std::string& segments) { return s.mapGif(parseMapRequest(segments)); };
    std::shared_ptr<const std::string> first = gif(service, head + "mark=37.42200,-122.08500");
    EXPECT_EQ(get(service, "/map/" + head + "mark=37.42200,-122.08500/proj=rect/format=.gif").body, *first);
    EXPECT_EQ(gif(service, head + "mark=37.42200,-122.08500"), first);
    // No lat segment and coordinates off in the third decimal, yet 37.43, −122.08 still lands on
    // column 395, row 74, the same pixels, so the kept answer is returned.
    EXPECT_EQ(gif(service, "color=1/border=1/lon=139.767/mark=37.43,-122.08"), first);  // the same pixels

    struct Case {
        std::string name, segments;
    };
    for (const Case& c : std::vector<Case>{{"other mark", head + "mark=-33.9,151.2"},
                                           {"second mark", head + "mark=37.42200,-122.08500;-33.9,151.2"},
                                           {"no mark", head},
                                           {"grey", "color=0/border=1/lon=139.767/mark=37.422,-122.085"},
                                           {"no lines", "color=1/border=0/lon=139.767/mark=37.422,-122.085"},
                                           {"other centre", "color=1/border=1/lon=0/mark=37.422,-122.085"}}) {
        // Each variation changes the bytes and is then kept on its own.
        std::shared_ptr<const std::string> other = gif(service, c.segments);
        EXPECT_NE(*other, *first) << c.name;
        EXPECT_EQ(gif(service, c.segments), other) << c.name;
    }

    std::vector<std::shared_ptr<const std::string>> seen(8);
    std::vector<std::thread> threads;
    // Eight threads ask at once for a map not yet kept; all must get the same pointer.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = gif(service, head + "mark=1,2"); });
    for (auto& t : threads) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
}

TEST_F(MapAnswers, KeptMapsStayWithinTheirBoundLeastRecentFirstOut) {
    ServiceOptions o = options();
    // Keeps at most three answers.
    o.mapAnswerCache = 3;
    LocationService small(o);
    auto gif = [&](int lat) { return small.mapGif(parseMapRequest("mark=" + std::to_string(lat) + ",0")); };
    auto a = gif(10), b = gif(20), c = gif(30);
    EXPECT_EQ(gif(10), a);  // a is now the most recent: b goes first
    // d pushes out b, the least recently used.
    auto d = gif(40);
    EXPECT_EQ(gif(10), a);
    EXPECT_EQ(gif(30), c);
    EXPECT_EQ(gif(40), d);
    auto again = gif(20);
    EXPECT_NE(again, b);  // encoded again, to the same bytes
    EXPECT_EQ(*again, *b);

    // With a bound of 0 nothing is kept: each call encodes anew, to the same bytes as the kept
    // ones.
    o.mapAnswerCache = 0;
    LocationService none(o);
    auto x = none.mapGif(parseMapRequest("mark=10,0"));
    EXPECT_NE(none.mapGif(parseMapRequest("mark=10,0")), x);
    EXPECT_EQ(*x, *a);
}

TEST_F(MapAnswers, BaseMapIsRenderedOncePerCentre) {
    std::vector<std::shared_ptr<const IndexedImage>> seen(8);
    std::vector<std::thread> threads;
    // Eight threads ask for the same centre at once and must share one rendered image.
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = service.baseMap(12.5, true); });
    for (auto& t : threads) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
    // −0.0 and 0.0 must be one centre, while another second argument or another centre each give
    // their own image.
    EXPECT_EQ(service.baseMap(-0.0, true), service.baseMap(0.0, true));
    EXPECT_NE(service.baseMap(12.5, false), seen[0]);
    EXPECT_NE(service.baseMap(13, true), seen[0]);
}

TEST_F(MapAnswers, BadRequestsAre400OtherPaths404) {
    struct Case {
        std::string target;
        int status;
    };
    // Parse errors under /map/ give 400; /map with no segments, or only a slash, is a default map
    // with status 200; other paths, one climbing to a data file among them, give 404.
    for (const Case& c : std::vector<Case>{{"/map/color=1/lon=200/proj=rect/format=.gif", 400},
                                           {"/map/mark=1/proj=rect/format=.gif", 400},
                                           {"/map/proj=merc", 400},
                                           {"/map/zoom=4", 400},
                                           {"/map", 200},
                                           {"/map/", 200},
                                           {"/maps/color=1", 404},
                                           {"/cgi-bin/other", 404},
                                           {"/../data/dbip-city-ipv4.mmdb", 404},
                                           {"/favicon.ico", 404}}) {
        HttpResponse r = get(service, c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        if (c.status != 200) {
            // Compares only the first 10 characters, so a charset suffix after text/plain is
            // allowed.
            EXPECT_EQ(r.contentType.substr(0, 10), "text/plain") << c.target;
        }
    }
}

}  // namespace
}  // namespace vimbrel::test
