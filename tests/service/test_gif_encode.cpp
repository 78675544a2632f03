// The service's GIF encoder against giflib's own encoder: the same bytes for
// every kind of picture, and giflib reads the pixels back.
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
#include "service/atlas.h"
#include "service/map_projection.h"
#include "service/map_render.h"
#include "tests/service/service_test_support.h"

namespace vimbrel::service {
namespace {

// What the service wrote before it had an encoder of its own.
std::string giflibEncode(const IndexedImage& image, const Palette& palette) {
    std::string out;
    auto write = [](GifFileType* gif, const GifByteType* data, int length) -> int {
        static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
        return length;
    };
    int error = 0;
    GifFileType* gif = EGifOpen(&out, write, &error);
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

struct Reader {
    const std::string* bytes;
    std::size_t pos = 0;
};

// The first frame's indices as giflib decodes them; empty on failure.
std::vector<std::uint8_t> giflibDecode(const std::string& bytes) {
    Reader r{&bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&r, [](GifFileType* g, GifByteType* buf, int len) {
        auto* in = static_cast<Reader*>(g->UserData);
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(len), in->bytes->size() - in->pos);
        std::memcpy(buf, in->bytes->data() + in->pos, n);
        in->pos += n;
        return static_cast<int>(n);
    }, &error);
    std::vector<std::uint8_t> pixels;
    if (gif && DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
        const SavedImage& frame = gif->SavedImages[0];
        pixels.assign(frame.RasterBits, frame.RasterBits + frame.ImageDesc.Width * frame.ImageDesc.Height);
    }
    if (gif) DGifCloseFile(gif, &error);
    return pixels;
}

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

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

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
    [](const auto& info) { return std::string(info.param.name); });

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

}  // namespace
}  // namespace vimbrel::service
