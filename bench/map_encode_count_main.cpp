// Encodes N maps with random marks on the service's base map (the tool's
// centre, with lines), for instruction counts under callgrind
// (bench/map_encode_instructions.sh takes the difference of two N so that
// start-up, the atlas and the bands' first encoding drop out):
//
//   bench_map_encode_count ATLAS HOW N [MARKS]
//     HOW:   whole   the base map copied, the marks drawn, encodeGif of it all
//            ROWS    BandedImage in bands of ROWS rows: the marked bands encoded, the rest copied
//     MARKS: marks per map, 1 unless given
// Prints the mean size of a map in bytes.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "service/atlas.h"
#include "service/gif_encode.h"
#include "service/map_projection.h"
#include "service/map_render.h"

using namespace vimbrel::service;

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s ATLAS whole|ROWS N [MARKS]\n", argv[0]);
        return 2;
    }
    const std::string how = argv[2];
    const long n = std::atol(argv[3]);
    const int rows = how == "whole" ? BandedImage::kDefaultBandRows : std::atoi(how.c_str());
    const BandedImage base(renderBaseMap(loadAtlas(argv[1]), 139.767, true), rows);
    std::vector<Pixel> marks(static_cast<std::size_t>(argc == 5 ? std::atoi(argv[4]) : 1));
    std::mt19937 rng(1);
    std::size_t bytes = 0;
    for (long i = 0; i < n; ++i) {
        for (Pixel& m : marks) m = {static_cast<int>(rng() % kMapWidth), static_cast<int>(rng() % kMapHeight)};
        if (how == "whole") {
            IndexedImage image = base.image();
            for (Pixel m : marks) drawMark(image, m);
            bytes += encodeGif(image, mapPalette(true)).size();
        } else {
            bytes += base.encodeGif(marks, mapPalette(true)).size();
        }
    }
    std::printf("%zu\n", n > 0 ? bytes / static_cast<std::size_t>(n) : 0);
}
