// A map far larger than the panes (8192 x 4096, the largest the decoder takes)
// arriving as in the window: decoded into the map picture, blended, both
// panes' pictures made as a 512 x 256 pane makes them, with the window's
// spares; then a map of the panes' size, as the next lookup brings. Per round:
// the window thread's CPU time of each arrival, and the memory malloc holds
// (mallinfo2: in use in the heap plus mmapped blocks) and the process's
// resident size after each. Rounds interleave the two maps.
//
//   bench_big_map [ROUNDS]        (bench/big_map.sh runs it)
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/picture_pane.h"
#include "tests/support/testdata/map_gifs.h"
#include "bench/median.h"
#include "composite/map_arrival.h"
#include "tests/support/testdata/gif_builder.h"
#include "tests/support/testdata/temp_dir.h"

using namespace vimbrel;

namespace {

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double heldMb() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd) / 1e6;
}

double residentMb() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

// The map-like pattern of bench::mapGif(0), over any size.
test::BuiltGif mapLike(int width, int height) {
    std::vector<std::uint8_t> idx(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int land = ((x / 40 + y / 30) % 3 == 0) || ((x * x / 97 + y * 3) % 211 < 40);
            idx[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(land ? 1 + (x / 64) % 6 : 0);
        }
    return test::buildGif(test::singleFrameGif(width, height, test::distinctTable(8), std::move(idx)));
}

struct Series {
    std::vector<double> cpu, held, resident;
    void print(const char* name) const {
        const auto range = [](const std::vector<double>& v, const char* unit) {
            const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
            std::printf("%.1f %s (%.1f to %.1f)", bench::medianOf(v), unit, *lo, *hi);
        };
        std::printf("  %-34s CPU ", name);
        range(cpu, "ms");
        std::printf("; after it held ");
        range(held, "MB");
        std::printf(", resident ");
        range(resident, "MB");
        std::printf("\n");
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    test::TempDir dir;
    const std::string bigPath = dir.file("big.gif").string(), smallPath = dir.file("small.gif").string();
    {
        const test::BuiltGif big = mapLike(8192, 4096);
        test::writeFile(bigPath, big.bytes);
        std::printf("8192 x 4096 map-like map: %zu bytes\n", big.bytes.size());
    }
    test::writeFile(smallPath, bench::mapGif(0).bytes);
    malloc_trim(0);

    Bitmap24 mapBitmap, composite(512, 256, 255);
    ArrivalSpares spares;
    QImage upper, lower;
    const QSize pane(512, 256);
    const MapPanes panes{[&](const Bitmap24& b) { copyInto(upper, b, pane); },
                         [&](const Bitmap24& b) { copyInto(lower, b, pane); }};
    const auto arrive = [&](const std::string& path, Series& s) {
        const double before = threadCpuMs();
        mapArrival(0, path, mapBitmap, composite, panes, &spares);
        s.cpu.push_back(threadCpuMs() - before);
        if (upper.isNull() || lower.isNull()) {
            std::fprintf(stderr, "the map did not arrive\n");
            std::exit(1);
        }
        s.held.push_back(heldMb());
        s.resident.push_back(residentMb());
    };
    std::printf("before any map: held %.1f MB, resident %.1f MB\n", heldMb(), residentMb());
    Series big, next;
    for (int r = 0; r < rounds; ++r) {
        arrive(bigPath, big);
        arrive(smallPath, next);
    }
    std::printf("%d rounds, median (range):\n", rounds);
    big.print("8192 x 4096 map arrives");
    next.print("then a 512 x 256 map");
    return 0;
}
