// What each hand-written vector kernel buys over its portable twin: the
// line-scan kernels on a location page as the service writes it (about 725
// bytes, two map links) and on the generated 1 GB page, in reads of the
// scan's size; the colour lookup on the rows of a 512 x 256 map arrival; the
// blend's byte-wise minimum on the composite's rows.
//
//   VIMBREL_BENCH_PAGE=/tmp/vimbrel-bench-page.htm bench_kernels
//       --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gif_lib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/testdata/map_gifs.h"
#include "platform/byte_minimum.h"
#include "platform/colour_lookup.h"
#include "platform/grep.h"
#include "platform/line_scan.h"

namespace {

using namespace vimbrel;

// Built as the bundled service builds its page for a name with two addresses
// (less the data notes at its foot).
std::string servicePage() {
    const std::string base = "http://127.0.0.1:8053/map/color=1/border=1lat=35.70000/lon=139.76700/";
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Location of dns.google</title>\n</head>\n<body>\n<h1>Location of dns.google</h1>\n"
        "<table border=\"1\">\n<tr><th>Address</th><th>City</th><th>Region</th><th>Country</th><th>Latitude</th>"
        "<th>Longitude</th><th>Map</th></tr>\n";
    for (const char* row : {"<tr><td>8.8.8.8</td><td>Mountain View</td><td>California</td><td>US</td>"
                            "<td>37.42240</td><td>-122.08421</td>",
                            "<tr><td>8.8.4.4</td><td>Mountain View</td><td>California</td><td>US</td>"
                            "<td>37.42240</td><td>-122.08421</td>"}) {
        page += row;
        page += "<td><a href=\"" + base + "mark=37.42240,-122.08421\">\nmap</a></td></tr>\n";
    }
    page += "</table>\n</body>\n</html>\n";
    return page;
}

// The 1 GB page, mapped; empty when VIMBREL_BENCH_PAGE names no file.
struct MappedPage {
    const unsigned char* bytes = nullptr;
    std::size_t size = 0;
    MappedPage() {
        const char* path = std::getenv("VIMBREL_BENCH_PAGE");
        const int fd = path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) return;
        void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        ::close(fd);
        if (p == MAP_FAILED) return;
        bytes = static_cast<const unsigned char*>(p);
        size = static_cast<std::size_t>(st.st_size);
    }
};

struct Text {
    const unsigned char* bytes;
    std::size_t size;
};

// range(0): 0 the service's page, 1 the 1 GB page; range(1): 0 portable, 1 AVX2.
bool setUp(benchmark::State& state, Text& text, const linescan::Kernels*& k) {
    static const std::string small = servicePage();
    static const MappedPage big;
    text = state.range(0) ? Text{big.bytes, big.size}
                          : Text{reinterpret_cast<const unsigned char*>(small.data()), small.size()};
    k = state.range(1) ? linescan::avx2Kernels() : &linescan::portableKernels();
    if (!text.bytes) state.SkipWithError("set VIMBREL_BENCH_PAGE to the generated page");
    if (!k) state.SkipWithError("no AVX2 here");
    return text.bytes && k;
}

// Calls `step(p, n)` on each read's worth of the text, as the scan sees it.
template <class Step>
void eachRead(const Text& text, Step step) {
    for (std::size_t at = 0; at < text.size; at += TGrep::DefaultReadSize)
        step(text.bytes + at, std::min(TGrep::DefaultReadSize, text.size - at));
}

void finish(benchmark::State& state, const Text& text) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size));
    state.counters["page_bytes"] = static_cast<double>(text.size);
}

// The anchor search of the map base: every hit in the text.
void BM_FindLiteral(benchmark::State& state) {
    Text text;
    const linescan::Kernels* k;
    if (!setUp(state, text, k)) return;
    const std::string anchor = "http://127";  // the map base's longest run without "."
    const auto* a = reinterpret_cast<const unsigned char*>(anchor.data());
    for (auto _ : state)
        eachRead(text, [&](const unsigned char* p, std::size_t n) {
            for (std::size_t at = 0, off; at < n; at += off + 1)
                if ((off = k->findLiteral(p + at, n - at, a, anchor.size())) == linescan::npos) break;
        });
    finish(state, text);
}

// The search and the count in one pass, as the scan does them: every hit, and
// the line ends up to each.
void BM_FindLiteralCountingLineEnds(benchmark::State& state) {
    Text text;
    const linescan::Kernels* k;
    if (!setUp(state, text, k)) return;
    const std::string anchor = "http://127";
    const auto* a = reinterpret_cast<const unsigned char*>(anchor.data());
    for (auto _ : state)
        eachRead(text, [&](const unsigned char* p, std::size_t n) {
            std::uint64_t lineEnds = 0;
            for (std::size_t at = 0; at < n;) {
                const linescan::LiteralStop s = k->findLiteralCountingLineEnds(p + at, n - at, -1, a, anchor.size());
                lineEnds += s.lineEnds;
                if (s.hit == linescan::npos) break;
                at += s.hit + 1;
            }
            benchmark::DoNotOptimize(lineEnds);
        });
    finish(state, text);
}

// Line by line, as a pattern without a literal is scanned.
void BM_FindLineEnd(benchmark::State& state) {
    Text text;
    const linescan::Kernels* k;
    if (!setUp(state, text, k)) return;
    for (auto _ : state)
        eachRead(text, [&](const unsigned char* p, std::size_t n) {
            for (std::size_t at = 0; at < n; at += k->findLineEnd(p + at, n - at) + 1) {
            }
        });
    finish(state, text);
}

void lineScanArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"page1g", "avx2"});
    for (int page : {0, 1})
        for (int fast : {0, 1}) b->Args({page, fast});
}
BENCHMARK(BM_FindLiteral)->Apply(lineScanArgs);
BENCHMARK(BM_FindLiteralCountingLineEnds)->Apply(lineScanArgs);
BENCHMARK(BM_FindLineEnd)->Apply(lineScanArgs);

// One map's indices and colour table, from giflib's own decode.
struct MapIndices {
    std::vector<std::uint8_t> indices;
    colourlookup::Lookup lut{};
    explicit MapIndices(int kind) {
        const std::string& bytes = bench::mapGif(kind).bytes;
        test::GiflibDecoder decoder(bytes);
        if (!decoder.slurp()) std::abort();
        const GifFileType* g = decoder.gif();
        const SavedImage& image = g->SavedImages[0];
        indices.assign(image.RasterBits, image.RasterBits + 512 * 256);
        const ColorMapObject* table = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : g->SColorMap;
        for (int i = 0; i < 256; ++i) {
            const GifColorType c = i < table->ColorCount ? table->Colors[i] : GifColorType{255, 255, 255};
            lut[i] = {c.Blue, c.Green, c.Red, 0};
        }
    }
};

// range(0): 0 the map-like picture (8 colours), 1 noise over 256 colours
// (never the fast path); range(1): 0 portable, 1 SSSE3. All 256 rows of 512.
void BM_ColourLookup(benchmark::State& state) {
    static const MapIndices maps[2] = {MapIndices(0), MapIndices(1)};
    const MapIndices& map = maps[state.range(0)];
    const colourlookup::Kernels* k = state.range(1) ? colourlookup::ssse3Kernels() : &colourlookup::portableKernels();
    if (!k) {
        state.SkipWithError("no SSSE3 here");
        return;
    }
    const colourlookup::Tables tables(map.lut);
    std::vector<std::uint8_t> out(512 * 256 * 3);
    for (auto _ : state) {
        for (int y = 0; y < 256; ++y) k->convertRow(tables, map.indices.data() + y * 512, 512, out.data() + y * 512 * 3);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 512 * 256));
}
BENCHMARK(BM_ColourLookup)->ArgNames({"noise", "ssse3"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});

// The darken blend's byte-wise minimum over the composite's 256 rows of 512
// pixels, in place as the blend writes; range(0): 0 portable, 1 SSE2.
void BM_ByteMinimum(benchmark::State& state) {
    const byteminimum::Kernels* k = state.range(0) ? byteminimum::sse2Kernels() : &byteminimum::portableKernels();
    if (!k) {
        state.SkipWithError("no SSE2 here");
        return;
    }
    constexpr std::size_t kRow = 512 * 3;
    std::vector<std::uint8_t> composite(kRow * 256, 255), map(kRow * 256);
    for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<std::uint8_t>(i * 37);
    for (auto _ : state) {
        for (std::size_t y = 0; y < 256; ++y)
            k->minimumOf(composite.data() + y * kRow, composite.data() + y * kRow, map.data() + y * kRow, kRow);
        benchmark::DoNotOptimize(composite.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * composite.size()));
}
BENCHMARK(BM_ByteMinimum)->ArgName("sse2")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
