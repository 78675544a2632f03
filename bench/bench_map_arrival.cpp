// Map arrival (decode, convert to 24 bits, darken blend) against giflib's own
// whole-file decode of the same bytes, for a 512 x 256 map.
#include <benchmark/benchmark.h>

#include <utility>

#include "composite/map_arrival.h"
#include "platform/gif_decode.h"
#include "tests/support/testdata/map_gifs.h"
#include "tests/support/testdata/temp_dir.h"

namespace {

using namespace vimbrel;
using namespace vimbrel::test;
using vimbrel::bench::mapGif;

void BM_GiflibSlurp(benchmark::State& state) {
    const BuiltGif& gif = mapGif(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!bench::giflibSlurp(gif.bytes)) {
            state.SkipWithError("giflib failed");
            break;
        }
    }
}
BENCHMARK(BM_GiflibSlurp)->Arg(0)->Arg(1);

void BM_DecodeConvertBlend(benchmark::State& state) {
    const BuiltGif& gif = mapGif(static_cast<int>(state.range(0)));
    Bitmap24 composite(512, 256), spare;
    for (auto _ : state) {
        Bitmap24 map = decodeGifBytes(gif.span());
        spare = std::exchange(composite, darkened(composite, map, std::move(spare)));
        benchmark::DoNotOptimize(composite.bytes().data());
    }
}
BENCHMARK(BM_DecodeConvertBlend)->Arg(0)->Arg(1);

// The whole handler as the window runs it: file, decode, blend into a new
// composite; the pane pictures are left out here (bench_arrival_count makes them).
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
