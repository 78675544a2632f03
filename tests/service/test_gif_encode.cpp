// The service's GIF encoder against giflib's own encoder: the same bytes for
// every kind of picture, and giflib reads the pixels back. Maps encoded ahead in
// bands, with marks spliced in: two decoders read the pixels of the whole
// picture encoded at once.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/gif_decode.h"
#include "service/atlas.h"
#include "service/gif_encode.h"
#include "service/map_projection.h"
#include "service/map_render.h"
#include "tests/service/service_test_support.h"
#include "tests/support/gif_plain_decode.h"
#include "tests/support/testdata/giflib_memory.h"
#include "tests/support/named_cases.h"
#include "tests/support/picture_match.h"

namespace vimbrel::service {
namespace {

using test::CaseName;
using test::PrintTo;

// giflib's own encoder, one frame of eight colours: the bytes the service's encoder must match.
std::string giflibEncode(const IndexedImage& image, const Palette& palette) {
    std::string out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, test::appendToString, &error);
    if (!gif) return "";
    GifColorType colors[8];
    for (std::size_t i = 0; i < palette.size(); ++i) colors[i] = {palette[i].r, palette[i].g, palette[i].b};
    ColorMapObject* map = GifMakeMapObject(8, colors);
    EGifSetGifVersion(gif, false);
    bool ok = EGifPutScreenDesc(gif, image.width, image.height, 8, 0, map) != GIF_ERROR &&
              EGifPutImageDesc(gif, 0, 0, image.width, image.height, false, nullptr) != GIF_ERROR;
    std::vector<GifPixelType> row(static_cast<std::size_t>(image.width));
    for (int y = 0; ok && y < image.height; ++y) {
        std::memcpy(row.data(), image.pixels.data() + static_cast<std::size_t>(y) * image.width, row.size());
        ok = EGifPutLine(gif, row.data(), image.width) != GIF_ERROR;
    }
    ok = EGifCloseFile(gif, &error) != GIF_ERROR && ok;
    GifFreeMapObject(map);
    return ok ? out : "";
}

// The first frame's indices as giflib decodes them; empty on failure.
std::vector<std::uint8_t> giflibDecode(const std::string& bytes) {
    test::GiflibDecoder decoder(bytes);
    std::vector<std::uint8_t> pixels;
    if (decoder.slurp()) {
        const SavedImage& frame = decoder.gif()->SavedImages[0];
        pixels.assign(frame.RasterBits, frame.RasterBits + frame.ImageDesc.Width * frame.ImageDesc.Height);
    }
    return pixels;
}

constexpr int kColoursForTests = 8;

IndexedImage sized(int width, int height, std::uint8_t fill = kSea) {
    IndexedImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);
    return image;
}

IndexedImage noise(int width, int height, int colours, unsigned variant) {
    IndexedImage image = sized(width, height);
    std::mt19937 rng(variant);
    for (auto& p : image.pixels) p = static_cast<std::uint8_t>(rng() % static_cast<unsigned>(colours));
    return image;
}

IndexedImage mapWithMarks(const Atlas& atlas) {
    IndexedImage image = renderBaseMap(atlas, 0, true);
    for (auto [lat, lon] : {std::pair{35.7, 139.767}, {37.422, -122.085}, {-33.9, 151.2}, {89.9, 179.9}})
        drawMark(image, pixelOf(lat, lon, 0));
    return image;
}

struct Case {
    const char* name;
    std::function<IndexedImage()> image;
};

class GifEncode : public ::testing::TestWithParam<Case> {};

TEST_P(GifEncode, WritesWhatGiflibWritesAndReadsBack) {
    const IndexedImage image = GetParam().image();
    for (bool colour : {true, false}) {
        const std::string ours = encodeGif(image, mapPalette(colour));
        ASSERT_EQ(ours, giflibEncode(image, mapPalette(colour)));
        std::vector<std::uint8_t> want = image.pixels;
        for (auto& p : want) p &= 7;  // a GIF of 8 colours keeps the low three bits
        EXPECT_EQ(giflibDecode(ours), want);
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, GifEncode, ::testing::Values(
    Case{"OnePixel", [] { return sized(1, 1, kLand); }},
    Case{"OneRow", [] { return noise(300, 1, 8, 1); }},
    Case{"OneColumn", [] { return noise(1, 300, 3, 2); }},
    Case{"AllSea", [] { return sized(kMapWidth, kMapHeight); }},
    // Short strings fill the table again and again: many resets.
    Case{"NoiseOfEightColours", [] { return noise(kMapWidth, kMapHeight, 8, 3); }},
    Case{"NoiseOfTwoColours", [] { return noise(kMapWidth, kMapHeight, 2, 4); }},
    Case{"IndicesAboveSeven", [] { return noise(64, 64, 256, 5); }},
    Case{"TinyAtlasMap", [] { return mapWithMarks(parseAtlas(test::tinyAtlasJson())); }},
    Case{"WideAndFlat", [] { return noise(0xFFFF, 2, 5, 6); }}),
    CaseName());

// The maps the service really serves, when the fetched data is there.
TEST(GifEncodeRealData, ServiceMapsMatchGiflib) {
    const std::filesystem::path atlasFile = std::filesystem::path(VIMBREL_DATA_DIR) / "countries-110m.json";
    if (!std::filesystem::exists(atlasFile)) GTEST_SKIP() << "no fetched data in " << VIMBREL_DATA_DIR;
    const IndexedImage image = mapWithMarks(loadAtlas(atlasFile.string()));
    EXPECT_EQ(encodeGif(image, mapPalette(true)), giflibEncode(image, mapPalette(true)));
}

TEST(GifEncodeSizes, RefusesAnImageWhosePixelsDoNotMatchItsSize) {
    IndexedImage image = sized(4, 4);
    image.pixels.pop_back();
    EXPECT_THROW(encodeGif(image, mapPalette(true)), Failure);
    EXPECT_THROW(encodeGif(sized(0, 0), mapPalette(true)), Failure);
}

// --- Maps encoded ahead in bands -----------------------------------------------------------

// What a decoder must make of the image: the palette's colours, as blue, green, red.
Bitmap24 pictureOf(const IndexedImage& image, const Palette& palette) {
    Bitmap24 out(image.width, image.height);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const Rgb c = palette[image.at(x, y) & 7];
            std::uint8_t* p = out.row(y) + 3 * x;
            p[0] = c.b, p[1] = c.g, p[2] = c.r;
        }
    return out;
}

Bitmap24 giflibPicture(const std::string& gif) {
    return decodeGifBytes({reinterpret_cast<const std::uint8_t*>(gif.data()), gif.size()});
}

// Rows in which no two neighbouring pixels repeat a pair (the start of a de
// Bruijn sequence of the 8 colours): every pixel ends a string, so the n-th
// pixel of a band is its n-th code, and a band's width picks the code after
// which the width grows.
IndexedImage everyPixelACode(int width, int height) {
    std::vector<std::uint8_t> sequence;
    std::vector<int> a(2 * kColoursForTests, 0);
    std::function<void(int, int)> build = [&](int t, int p) {
        if (t > 2) {
            if (2 % p == 0) for (int j = 1; j <= p; ++j) sequence.push_back(static_cast<std::uint8_t>(a[static_cast<std::size_t>(j)]));
            return;
        }
        a[static_cast<std::size_t>(t)] = a[static_cast<std::size_t>(t - p)];
        build(t + 1, p);
        for (int j = a[static_cast<std::size_t>(t - p)] + 1; j < kColoursForTests; ++j) {
            a[static_cast<std::size_t>(t)] = j;
            build(t + 1, t);
        }
    };
    build(1, 1);
    IndexedImage image = sized(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.at(x, y) = sequence[static_cast<std::size_t>(x) % sequence.size()];
    return image;
}

std::vector<Pixel> scattered(int count, int width, int height, unsigned variant) {
    std::mt19937 rng(variant);
    std::vector<Pixel> marks;
    for (int i = 0; i < count; ++i)
        marks.push_back({static_cast<int>(rng() % static_cast<unsigned>(width)), static_cast<int>(rng() % static_cast<unsigned>(height))});
    return marks;
}

struct BandCase {
    const char* name;
    std::function<IndexedImage()> image;
    int bandRows;
    std::vector<Pixel> marks;
};

class BandedEncode : public ::testing::TestWithParam<BandCase> {};

TEST_P(BandedEncode, DecodesToTheWholeMarkedPictureWithGiflibAndAPlainReader) {
    const BandCase& c = GetParam();
    const BandedImage banded(c.image(), c.bandRows);
    IndexedImage marked = banded.image();
    for (Pixel m : c.marks) drawMark(marked, m);
    for (bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "colour" : "plain");
        const Palette& palette = mapPalette(colour);
        const std::string gif = banded.encodeGif(c.marks, palette);
        const Bitmap24 want = pictureOf(marked, palette);
        ASSERT_THAT(giflibPicture(encodeGif(marked, palette)), test::samePicture(want));
        EXPECT_THAT(giflibPicture(gif), test::samePicture(want));
        test::DecodedGif plain;
        ASSERT_NO_THROW(plain = test::decodeGifPlainly(gif));
        EXPECT_THAT(plain.picture(), test::samePicture(want));
    }
}

// A marked band's codes up to the first changed pixel are copied from the base
// band's and the table they built filled in again: the bytes must be those of
// the marked rows encoded from an empty table, band by band.
TEST_P(BandedEncode, MarkedBandsGiveTheBytesOfTheirRowsEncodedAfresh) {
    const BandCase& c = GetParam();
    const BandedImage banded(c.image(), c.bandRows);
    IndexedImage marked = banded.image();
    for (Pixel m : c.marks) drawMark(marked, m);
    const BandedImage markedAfresh(marked, c.bandRows);
    for (bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "colour" : "plain");
        EXPECT_EQ(banded.encodeGif(c.marks, mapPalette(colour)), markedAfresh.encodeGif({}, mapPalette(colour)));
    }
}

IndexedImage tinyMap() {
    static const Atlas atlas = parseAtlas(test::tinyAtlasJson());
    return renderBaseMap(atlas, 0, true);
}

INSTANTIATE_TEST_SUITE_P(Pictures, BandedEncode, ::testing::Values(
    BandCase{"NoMarks", tinyMap, 8, {}},
    BandCase{"MarkInsideOneBand", tinyMap, 8, {{100, 12}}},
    // Rows 5..11 and 4..10: the mark straddles the edge between bands 0 and 1.
    BandCase{"MarkAcrossABandEdge", tinyMap, 8, {{100, 8}, {300, 7}}},
    // Its rim lies in the band's first and its last row.
    BandCase{"MarkFillingABand", tinyMap, 7, {{50, 10}}},
    BandCase{"MarkAtTheSeam", tinyMap, 8, {{0, 128}, {511, 40}, {510, 200}}},
    // Its rim starts on the band's first pixel: nothing of the band is copied.
    BandCase{"MarkFromABandsFirstPixel", tinyMap, 8, {{1, 3}}},
    // Only the band's last rows change: most of its codes are copied.
    BandCase{"MarkInABandsLastRows", tinyMap, 16, {{200, 12}, {40, 30}}},
    BandCase{"MarkAtThePoles", tinyMap, 8, {{57, 0}, {57, 255}, {300, 1}, {300, 254}}},
    BandCase{"SixtyFourMarks", tinyMap, 8, scattered(64, kMapWidth, kMapHeight, 1)},
    BandCase{"LaterMarksCoverEarlierOnes", tinyMap, 8, {{200, 100}, {203, 102}, {200, 100}, {198, 99}}},
    BandCase{"BandsOfSevenRows", tinyMap, 7, scattered(20, kMapWidth, kMapHeight, 2)},
    BandCase{"BandsOfTenRowsLastOfSix", tinyMap, 10, {{10, 250}, {400, 255}}},
    BandCase{"BandsOfOneRow", tinyMap, 1, scattered(5, kMapWidth, kMapHeight, 3)},
    BandCase{"BandsOfAHundredRows", tinyMap, 100, {{5, 99}, {5, 200}}},
    BandCase{"OneBandOfTheWholeMap", tinyMap, 256, {{5, 5}}},
    BandCase{"BandTallerThanTheMap", tinyMap, 300, {{5, 5}}},
    // Short strings: the table fills and starts again inside a band.
    BandCase{"NoiseWithResetsInsideBands", [] { return noise(kMapWidth, kMapHeight, 8, 7); }, 30,
             scattered(64, kMapWidth, kMapHeight, 4)},
    BandCase{"NoiseInBandsOfEightRows", [] { return noise(kMapWidth, kMapHeight, 8, 8); }, 8,
             scattered(10, kMapWidth, kMapHeight, 5)},
    BandCase{"IndicesAboveSeven", [] { return noise(64, 64, 256, 9); }, 5, {{0, 0}, {63, 63}}},
    // The last code of each band widens the code to 5, 6 and 7 bits, so the
    // clear code after it is written wider; one more pixel, and one fewer, around that.
    BandCase{"LastCodeWidensToFiveBits", [] { return everyPixelACode(7, 9); }, 1, {}},
    BandCase{"LastCodeWidensToSixBits", [] { return everyPixelACode(23, 9); }, 1, {}},
    BandCase{"LastCodeWidensToSevenBits", [] { return everyPixelACode(55, 9); }, 1, {}},
    BandCase{"OneCodeBeforeTheWidening", [] { return everyPixelACode(6, 9); }, 1, {}},
    BandCase{"OneCodeAfterTheWidening", [] { return everyPixelACode(8, 9); }, 1, {}},
    BandCase{"MarkedBandEndsWideningToo", [] { return everyPixelACode(23, 9); }, 1, {{11, 4}}},
    BandCase{"OnePixel", [] { return sized(1, 1, kLand); }, 1, {}},
    BandCase{"OnePixelMarked", [] { return sized(1, 1, kLand); }, 1, {{0, 0}}},
    BandCase{"OneColumnWithAMark", [] { return noise(1, 40, 3, 10); }, 3, {{0, 20}}}),
    CaseName());

// The maps the service really serves, when the fetched data is there.
TEST(BandedEncodeRealData, ServiceMapsDecodeToTheWholePicture) {
    const std::filesystem::path atlasFile = std::filesystem::path(VIMBREL_DATA_DIR) / "countries-110m.json";
    if (!std::filesystem::exists(atlasFile)) GTEST_SKIP() << "no fetched data in " << VIMBREL_DATA_DIR;
    const BandedImage banded(renderBaseMap(loadAtlas(atlasFile.string()), 139.767, true));
    const std::vector<Pixel> marks = scattered(64, kMapWidth, kMapHeight, 6);
    IndexedImage marked = banded.image();
    for (Pixel m : marks) drawMark(marked, m);
    const std::string gif = banded.encodeGif(marks, mapPalette(true));
    const Bitmap24 want = pictureOf(marked, mapPalette(true));
    EXPECT_THAT(giflibPicture(gif), test::samePicture(want));
    EXPECT_THAT(test::decodeGifPlainly(gif).picture(), test::samePicture(want));
    EXPECT_EQ(gif, BandedImage(marked).encodeGif({}, mapPalette(true)));
}

TEST(BandedEncodeSizes, RefusesWhatTheWholeEncoderRefusesAndBandsWithoutRows) {
    IndexedImage cut = sized(4, 4);
    cut.pixels.pop_back();
    EXPECT_THROW(BandedImage{cut}, Failure);
    EXPECT_THROW(BandedImage(sized(4, 4), 0), Failure);
}

}  // namespace
}  // namespace vimbrel::service
