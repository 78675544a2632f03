#pragma once

// The 512 x 256 maps the map-arrival benchmarks decode, and giflib's bare
// decode of them as the reference.
#include <gif_lib.h>

#include <string>
#include <vector>

#include "tests/support/testdata/gif_builder.h"
#include "tests/support/testdata/giflib_memory.h"

namespace vimbrel::bench {

// kind 0: a map-like picture (few colours, wide areas, a few marks);
// 1: noise over 256 colours, the worst case for LZW.
inline const test::BuiltGif& mapGif(int kind) {
    using namespace vimbrel::test;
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

// giflib's whole decode, from memory or from a file: false on failure.
inline bool giflibSlurp(const std::string& bytes) { return test::GiflibDecoder(bytes).slurp(); }

inline bool giflibSlurpFile(const std::string& path) {
    int error = 0;
    GifFileType* g = DGifOpenFileName(path.c_str(), &error);
    const bool ok = g && DGifSlurp(g) == GIF_OK && g->ImageCount > 0;
    if (g) DGifCloseFile(g, &error);
    return ok;
}

}  // namespace vimbrel::bench
