/*
 * Checks mapArrival, which decodes the map file after a command code of 0, stores the decoded map,
 * darkens it into the composite and hands both pictures to the panes. The MapArrival fixture keeps
 * one map path, a 512 x 256 composite that starts white, and panes that record every picture
 * shown, so each test writes a file, calls arrive and inspects the three. Failing cases check that
 * nothing is committed or shown when decoding or a pane fails. Spare cases check memory reuse
 * through ArrivalSpares, and the DarkenBlend tests pin the blend to a byte-wise minimum.
 */
#include "composite/map_arrival.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/gif_decode.h"
#include "tests/support/testdata/gif_builder.h"
#include "tests/support/named_cases.h"
#include "tests/support/picture_match.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {
namespace {

// Index 0 is white, the map's background; 1 and 2 are the two mark colours and 3 is black. The
// test of mark order expects index 1 back as the bytes 0, 0, 200, so the bitmap holds each triple
// in the reverse of the table's order.
const ColorTable kMarkColours = {{255, 255, 255}, {200, 0, 0}, {0, 0, 200}, {0, 0, 0}};

// A white map of the given size with one square mark of colour `index`.
GifRecipe markedMap(int width, int height, int markX, int markY, int index) {
    // Every index starts at 0 (white); the 5 x 5 mark is written without bounds checks, so markX +
    // 5 must not exceed width and markY + 5 must not exceed height.
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) * height, 0);
    for (int y = markY; y < markY + 5; ++y)
        for (int x = markX; x < markX + 5; ++x) indices[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(index);
    return singleFrameGif(width, height, kMarkColours, indices);
}

// A full 256-entry table of distinct colours, so nearly every pixel differs from the white
// composite and from its neighbours.
GifRecipe noiseMap(int width, int height, unsigned variant) {
    return singleFrameGif(width, height, distinctTable(256), noiseIndices(width, height, 256, variant));
}

// Three bytes per pixel, counted from the start of row y.
const std::uint8_t* pixel(const Bitmap24& b, int x, int y) { return b.row(y) + x * 3; }

// The composite starts as a white 512 x 256 picture, so the first darkened map comes out as the
// map itself.
class MapArrival : public ::testing::Test {
protected:
    // Writes the map file as the map request leaves it; returns its picture.
    Bitmap24 mapFile(const GifRecipe& recipe) {
        writeFile(mapPath, buildGif(recipe).bytes);
        return expectedPicture(recipe);
    }
    // Code 0 is the one command that loads a map; every other code is expected to leave all state
    // alone.
    void arrive(int commandCode = 0) { mapArrival(commandCode, mapPath, mapBitmap, composite, panes); }

    TempDir dir;
    // Built from dir, so dir must stay declared above mapPath for the member initialisers to run
    // in that order.
    std::string mapPath = dir.file("data.gif").string();
    Bitmap24 mapBitmap;
    Bitmap24 composite{512, 256};
    std::vector<Bitmap24> shownMaps, shownComposites;
    // Each pane stores a copy of every picture it gets, so tests can count the calls and compare
    // what was shown.
    MapPanes panes{[this](const Bitmap24& b) { shownMaps.push_back(b); },
                   [this](const Bitmap24& b) { shownComposites.push_back(b); }};
};

// min(255, v) is v for every byte, so darkening the white composite by the map yields the map
// exactly.
TEST_F(MapArrival, FirstMapBecomesTheComposite) {
    const Bitmap24 map = mapFile(noiseMap(512, 256, 1));
    arrive();
    EXPECT_THAT(mapBitmap, samePicture(map));
    EXPECT_THAT(composite, samePicture(map));
    ASSERT_EQ(shownMaps.size(), 1u);
    ASSERT_EQ(shownComposites.size(), 1u);
    EXPECT_THAT(shownMaps[0], samePicture(map));
    EXPECT_THAT(shownComposites[0], samePicture(map));
}

// Darkening by the same map again leaves the composite unchanged, but the composite pane is still
// called on each arrival.
TEST_F(MapArrival, SameMapTwiceChangesNothing) {
    mapFile(noiseMap(512, 256, 1));
    arrive();
    const Bitmap24 once = composite;
    arrive();
    EXPECT_THAT(composite, samePicture(once));
    EXPECT_EQ(shownComposites.size(), 2u);
}

// The blend is a per-byte minimum, so the order of arrival must not matter; the composite is reset
// to white before the reversed run.
TEST_F(MapArrival, CompositeHoldsEveryMarkWhateverTheOrder) {
    const GifRecipe a = markedMap(512, 256, 10, 10, 1), b = markedMap(512, 256, 100, 50, 2);
    mapFile(a);
    arrive();
    mapFile(b);
    arrive();
    const Bitmap24 ab = composite;
    composite = Bitmap24(512, 256);
    mapFile(b);
    arrive();
    mapFile(a);
    arrive();
    EXPECT_THAT(composite, samePicture(ab));
    // Names follow the stored byte order: red is index 1 and blue is index 2 as read back. (12,
    // 12) lies in the mark at 10..14, (102, 52) in the mark at 100..104, and (300, 200) outside
    // both.
    const std::uint8_t red[] = {0, 0, 200}, blue[] = {200, 0, 0}, white[] = {255, 255, 255};
    EXPECT_TRUE(std::equal(red, red + 3, pixel(ab, 12, 12)));
    EXPECT_TRUE(std::equal(blue, blue + 3, pixel(ab, 102, 52)));
    EXPECT_TRUE(std::equal(white, white + 3, pixel(ab, 300, 200)));
}

TEST_F(MapArrival, CommandOtherThanGetChangesNothing) {
    mapFile(noiseMap(512, 256, 1));
    // Codes 1, 2 and -1 each fall outside the single code that loads a map.
    for (int code : {1, 2, -1}) {
        arrive(code);
        EXPECT_TRUE(mapBitmap.empty()) << code;
        EXPECT_THAT(composite, samePicture(Bitmap24(512, 256))) << code;
    }
    EXPECT_TRUE(shownMaps.empty());
    EXPECT_TRUE(shownComposites.empty());
}

struct BadMap {
    std::string name;
    // Called on the map path after a good arrival, to leave a bad file or remove it.
    std::function<void(const std::string& path)> write;  // leaves the bad map file (or none)
};

class MapArrivalFails : public MapArrival, public ::testing::WithParamInterface<BadMap> {};

// The counts stay at 1 after the bad file, which shows that a failed decode reaches neither pane.
TEST_P(MapArrivalFails, LeavesEverythingAsItWas) {
    mapFile(markedMap(512, 256, 10, 10, 1));
    arrive();
    const Bitmap24 mapBefore = mapBitmap, compositeBefore = composite;
    GetParam().write(mapPath);
    arrive();
    EXPECT_THAT(mapBitmap, samePicture(mapBefore));
    EXPECT_THAT(composite, samePicture(compositeBefore));
    EXPECT_EQ(shownMaps.size(), 1u);
    EXPECT_EQ(shownComposites.size(), 1u);
}

// A removed file, an HTML body, a GIF cut after its first 20 bytes, and a GIF whose colour tables
// are stripped.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapArrivalFails,
    ::testing::ValuesIn(std::vector<BadMap>{
        {"MissingFile", [](const std::string& path) { std::filesystem::remove(path); }},
        {"ErrorPageInsteadOfAMap",
         [](const std::string& path) { writeFile(path, "<html><body>500 Internal Server Error</body></html>"); }},
        {"CutInHeader", [](const std::string& path) { writeFile(path, buildGif(markedMap(512, 256, 50, 50, 3)).bytes.substr(0, 20)); }},
        {"NoColourTable",
         [](const std::string& path) { writeFile(path, withoutColorTables(buildGif(markedMap(512, 256, 50, 50, 3)))); }},
    }),
    CaseName());

// The same maps arriving with and without spares: the same pictures each time,
// and with spares a map of the same size lands in the memory of the pictures
// the previous arrival replaced.
TEST_F(MapArrival, SparesChangeNoPictureAndReuseTheReplacedMemory) {
    struct Step {
        std::string name;
        std::function<void(const std::string& path)> write;
        // Checked by comparing the new picture's data pointer with the spare's pointer taken just
        // before the arrival.
        bool reusesMap, reusesComposite;  // the new picture must lie in its spare's memory
    };
    // The recipe is copied into the returned lambda so it outlives this helper.
    const auto map = [](GifRecipe recipe) {
        return [recipe](const std::string& path) { writeFile(path, buildGif(recipe).bytes); };
    };
    const std::vector<Step> steps = {
        {"first map", map(markedMap(512, 256, 10, 10, 1)), false, false},  // no spares yet
        {"second map", map(markedMap(512, 256, 100, 50, 2)), false, true},  // the spare map is the empty first one
        {"third map", map(noiseMap(512, 256, 3)), true, true},
        {"damaged map", [](const std::string& path) { writeFile(path, "<html>500</html>"); }, false, false},
        {"map after the failure", map(markedMap(512, 256, 200, 80, 3)), false, true},  // the failure used the spare map
        {"smaller map", map(noiseMap(300, 200, 4)), false, true},
        {"full-size map again", map(noiseMap(512, 256, 5)), true, true},
        {"and again", map(markedMap(512, 256, 30, 200, 1)), false, true},  // the spare map is 300 x 200
    };
    // A reference run without spares on the same file; the run with spares must give the same
    // pictures.
    Bitmap24 plainMap, plainComposite(512, 256);
    const MapPanes noPanes{[](const Bitmap24&) {}, [](const Bitmap24&) {}};
    ArrivalSpares spares;
    for (const Step& step : steps) {
        step.write(mapPath);
        // The spares' pointers are taken before the arrival, because the arrival hands the spares'
        // memory over to the new pictures.
        const std::uint8_t* spareMap = spares.map.empty() ? nullptr : spares.map.bytes().data();
        const std::uint8_t* spareComposite = spares.composite.empty() ? nullptr : spares.composite.bytes().data();
        mapArrival(0, mapPath, plainMap, plainComposite, noPanes);
        mapArrival(0, mapPath, mapBitmap, composite, panes, &spares);
        EXPECT_THAT(mapBitmap, samePicture(plainMap)) << step.name;
        EXPECT_THAT(composite, samePicture(plainComposite)) << step.name;
        if (step.reusesMap) {
            EXPECT_EQ(mapBitmap.bytes().data(), spareMap) << step.name;
        }
        if (step.reusesComposite) {
            EXPECT_EQ(composite.bytes().data(), spareComposite) << step.name;
        }
    }
}

// A map far larger than the composite would otherwise stay allocated as the
// spare until a map of its size came.
TEST_F(MapArrival, AReplacedMapLargerThanTheCompositeIsNotKeptAsASpare) {
    // The first map, 1024 x 512, is twice as wide and twice as high as the 512 x 256 composite.
    ArrivalSpares spares;
    mapFile(noiseMap(1024, 512, 2));
    mapArrival(0, mapPath, mapBitmap, composite, panes, &spares);
    const Bitmap24 next = mapFile(markedMap(512, 256, 10, 10, 1));
    mapArrival(0, mapPath, mapBitmap, composite, panes, &spares);
    EXPECT_THAT(mapBitmap, samePicture(next));
    // The replaced 1024 x 512 map is dropped rather than kept, while the replaced 512-wide
    // composite stays as the spare composite.
    EXPECT_TRUE(spares.map.empty());
    EXPECT_EQ(spares.composite.width(), 512);
}

TEST_F(MapArrival, FileWithoutImageBlockEmptiesTheMapAndKeepsTheComposite) {
    mapFile(markedMap(512, 256, 10, 10, 1));
    arrive();
    const Bitmap24 compositeBefore = composite;
    // A GIF with a screen size and a global table but no frame at all.
    GifRecipe empty;
    empty.screenWidth = 512;
    empty.screenHeight = 256;
    empty.globalTable = kMarkColours;
    mapFile(empty);
    arrive();
    // The map becomes 0 x 0; blending an empty map leaves the composite as it was.
    EXPECT_EQ(mapBitmap.width(), 0);
    EXPECT_EQ(mapBitmap.height(), 0);
    EXPECT_THAT(composite, samePicture(compositeBefore));
}

TEST_F(MapArrival, CutPixelDataBlendsWhatWasDecoded) {
    const BuiltGif gif = buildGif(noiseMap(512, 256, 3));
    const auto& f = gif.layout.frames[0];
    // The cut falls midway between the start of the first frame's first sub-block and the end of
    // its data, so only part of the pixels can be decoded.
    writeFile(mapPath, gif.bytes.substr(0, (f.firstSubBlock + f.dataEnd) / 2));
    arrive();
    // The partial decode darkened into white equals the partial decode itself; the second check
    // shows that some pixels did come through.
    EXPECT_THAT(composite, samePicture(decodeGifFile(mapPath)));
    EXPECT_THAT(composite, ::testing::Not(samePicture(Bitmap24(512, 256))));
}

TEST_F(MapArrival, PaneFailureLeavesMapAndCompositeAsTheyWere) {
    // A throw from the composite pane must leave the map and composite uncommitted, so both are
    // checked against their starting state.
    panes.showComposite = [](const Bitmap24&) { throw std::runtime_error("pane gone"); };
    mapFile(noiseMap(512, 256, 1));
    arrive();
    EXPECT_TRUE(mapBitmap.empty());
    EXPECT_THAT(composite, samePicture(Bitmap24(512, 256)));
}

struct MapSize {
    std::string name;
    std::function<GifRecipe()> recipe;
};

class MapArrivalSize : public MapArrival, public ::testing::WithParamInterface<MapSize> {};

// Only the map's own area, from the top-left corner, is blended, and never
// beyond the composite's edge.
TEST_P(MapArrivalSize, BlendsOnlyWhereMapAndCompositeOverlap) {
    // expectedPicture gives what the recipe should decode to, which sets the map's width and
    // height used below.
    const Bitmap24 map = mapFile(GetParam().recipe());
    arrive();
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 512; ++x) {
            // The map is anchored at the composite's top-left; outside its width or height the
            // composite must stay white.
            const bool inMap = x < map.width() && y < map.height();
            const std::uint8_t white[] = {255, 255, 255};
            const std::uint8_t* want = inMap ? pixel(map, x, y) : white;
            ASSERT_TRUE(std::equal(want, want + 3, pixel(composite, x, y))) << x << "," << y;
        }
    EXPECT_THAT(mapBitmap, samePicture(map));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MapArrivalSize,
    ::testing::ValuesIn(std::vector<MapSize>{
        {"Map100x50", [] { return noiseMap(100, 50, 1); }},
        {"Map1024x512", [] { return noiseMap(1024, 512, 2); }},
        {"WiderButShorter", [] { return noiseMap(700, 100, 3); }},
        {"FrameSmallerThanScreen",
         [] {
             // The frame covers 50 x 40 at (30, 20) inside the 512 x 256 screen, so its indices
             // are regenerated at the frame's size.
             GifRecipe s = noiseMap(512, 256, 4);
             GifFrameRecipe& f = s.frames[0];
             f.left = 30;
             f.top = 20;
             f.width = 50;
             f.height = 40;
             f.indices = noiseIndices(50, 40, 256, 5);
             return s;
         }},
    }),
    CaseName());

// The byte-wise minimum over the part the map covers, written out plainly.
Bitmap24 darkenedByBytes(Bitmap24 composite, const Bitmap24& map) {
    for (int y = 0; y < std::min(composite.height(), map.height()); ++y)
        for (std::size_t i = 0; i < std::min(composite.stride(), map.stride()); ++i)
            composite.row(y)[i] = std::min(composite.row(y)[i], map.row(y)[i]);
    return composite;
}

// The arrival blends into a new picture; it must be the byte-wise minimum
// where the map lies, the parts the map does not cover copied unchanged.
TEST(DarkenBlend, IntoANewPictureMatchesTheBlendInPlace) {
    // Byte i is i * salt + i / 7 truncated to 8 bits; for salt 17 and i = 8 that is 136 + 1 = 137.
    const auto patterned = [](int w, int h, unsigned salt) {
        Bitmap24 b(w, h);
        for (std::size_t i = 0; i < b.bytes().size(); ++i) b.bytes()[i] = static_cast<std::uint8_t>(i * salt + i / 7);
        return b;
    };
    const struct {
        int mapWidth, mapHeight;
    } sizes[] = {{512, 256}, {100, 50}, {1024, 512}, {700, 100}, {5, 300}, {0, 0}};
    const Bitmap24 composite = patterned(512, 256, 31);
    for (const auto& s : sizes) {
        const Bitmap24 map = patterned(s.mapWidth, s.mapHeight, 17);
        EXPECT_THAT(darkened(composite, map), samePicture(darkenedByBytes(composite, map)))
            << s.mapWidth << " x " << s.mapHeight;
    }
}

TEST(DarkenBlend, KeepsTheDarkerOfEachByteComparedUnsigned) {
    // 7 pixels: 21 bytes, so both the 16-byte steps and the tail are covered.
    Bitmap24 composite(7, 1, 0x80), map(7, 1), want(7, 1);
    // Odd bytes: min(0x80, 0xff) is 0x80; even bytes: min(0x80, 0x7f) is 0x7f. A signed compare
    // would read 0x80 as -128 and keep it over 0x7f, failing the even bytes.
    for (std::size_t i = 0; i < 21; ++i) {
        map.bytes()[i] = i % 2 ? 0xff : 0x7f;
        want.bytes()[i] = i % 2 ? 0x80 : 0x7f;
    }
    EXPECT_THAT(darkened(composite, map), samePicture(want));
}

}  // namespace
}  // namespace vimbrel::test
