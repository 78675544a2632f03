// Map arrival (decode, convert to 24 bits, darken blend) against giflib's own
// whole-file decode of the same bytes, for a 512 x 256 map.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstring>

#include "composite/map_arrival.h"
#include "platform/gif_decode.h"
#include "tests/support/gif_builder.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace vimbrel;
using namespace vimbrel::test;

// range(0) == 0: a map-like picture (few colours, wide areas, a few marks);
// 1: noise over 256 colours, the worst case for LZW.
const BuiltGif& mapGif(int kind) {
    static const BuiltGif maps[2] = {
        [] {
            std::vector<std::uint8_t> idx(512 * 256);
            for (int y = 0; y < 256; ++y)
                for (int x = 0; x < 512; ++x) {
                    const int land = ((x / 40 + y / 30) % 3 == 0) || ((x * x / 97 + y * 3) % 211 < 40);
                    idx[y * 512 + x] = static_cast<std::uint8_t>(land ? 1 + (x / 64) % 6 : 0);
                }
            for (int m = 0; m < 8; ++m)
                for (int y = 0; y < 5; ++y)
                    for (int x = 0; x < 5; ++x) idx[(20 + m * 29 + y) * 512 + 30 + m * 57 + x] = 7;
            return buildGif(singleFrameGif(512, 256, distinctTable(8), idx));
        }(),
        buildGif(singleFrameGif(512, 256, distinctTable(256), noiseIndices(512, 256, 256))),
    };
    return maps[kind];
}

struct Memory {
    const std::string* bytes;
    std::size_t pos;
};

int readMemory(GifFileType* gif, GifByteType* buf, int len) {
    auto* m = static_cast<Memory*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(len), m->bytes->size() - m->pos);
    std::memcpy(buf, m->bytes->data() + m->pos, n);
    m->pos += n;
    return static_cast<int>(n);
}

void BM_GiflibSlurp(benchmark::State& state) {
    const BuiltGif& gif = mapGif(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Memory m{&gif.bytes, 0};
        int error = 0;
        GifFileType* g = DGifOpen(&m, readMemory, &error);
        const bool ok = g && DGifSlurp(g) == GIF_OK;
        if (ok) benchmark::DoNotOptimize(g->SavedImages[0].RasterBits);
        if (g) DGifCloseFile(g, &error);
        if (!ok) {
            state.SkipWithError("giflib failed");
            break;
        }
    }
}
BENCHMARK(BM_GiflibSlurp)->Arg(0)->Arg(1);

void BM_DecodeConvertBlend(benchmark::State& state) {
    const BuiltGif& gif = mapGif(static_cast<int>(state.range(0)));
    Bitmap24 composite(512, 256);
    for (auto _ : state) {
        Bitmap24 map = decodeGifBytes(gif.span());
        darkenBlend(composite, map);
        benchmark::DoNotOptimize(composite.bytes().data());
    }
}
BENCHMARK(BM_DecodeConvertBlend)->Arg(0)->Arg(1);

// The whole handler as the window runs it: file, decode, blend on a copy, panes.
void BM_MapArrivalFromFile(benchmark::State& state) {
    TempDir dir;
    writeFile(dir.file("data.gif"), mapGif(static_cast<int>(state.range(0))).bytes);
    const std::string path = dir.file("data.gif").string();
    Bitmap24 mapBitmap, composite(512, 256);
    const MapPanes panes{[](const Bitmap24&) {}, [](const Bitmap24&) {}};
    for (auto _ : state) {
        mapArrival(0, path, mapBitmap, composite, panes);
        benchmark::DoNotOptimize(composite.bytes().data());
    }
}
BENCHMARK(BM_MapArrivalFromFile)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
