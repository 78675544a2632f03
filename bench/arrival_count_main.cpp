// Runs one step of the map arrival N times, for instruction counts under
// callgrind (bench/map_arrival_vs_giflib.sh takes the difference of two N so
// that start-up drops out):
//
//   bench_arrival_count WHAT MAP N
//     WHAT: giflib       giflib's DGifOpenFileName + DGifSlurp of the map file
//           arrival      the window's handler: the map file decoded to 24 bits,
//                        blended, both pane pictures made as the panes make them
//     MAP:  0 (map-like), 1 (256-colour noise) or the path of a GIF file
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/picture_pane.h"
#include "tests/support/testdata/map_gifs.h"
#include "composite/map_arrival.h"
#include "tests/support/testdata/temp_dir.h"

using namespace vimbrel;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s giflib|arrival 0|1|FILE N\n", argv[0]);
        return 2;
    }
    const std::string what = argv[1], map = argv[2];
    const long n = std::atol(argv[3]);
    test::TempDir dir;
    std::string path = map;
    if (map == "0" || map == "1") {
        path = dir.file("data.gif").string();
        test::writeFile(path, bench::mapGif(std::atoi(map.c_str())).bytes);
    }

    long done = 0;
    if (what == "giflib") {
        for (long i = 0; i < n; ++i) done += bench::giflibSlurpFile(path);
    } else if (what == "arrival") {
        Bitmap24 mapBitmap, composite(512, 256, 255);
        QImage upper, lower;
        const MapPanes panes{[&](const Bitmap24& b) { copyInto(upper, b); }, [&](const Bitmap24& b) { copyInto(lower, b); }};
        for (long i = 0; i < n; ++i) {
            mapArrival(0, path, mapBitmap, composite, panes);
            done += !upper.isNull() && !lower.isNull();
        }
    } else {
        std::fprintf(stderr, "unknown step %s\n", what.c_str());
        return 2;
    }
    if (done != n) {
        std::fprintf(stderr, "%ld of %ld runs failed\n", n - done, n);
        return 1;
    }
    return 0;
}
