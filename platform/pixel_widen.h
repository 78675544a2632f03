#pragma once

#include <cstdint>

// Blue-green-red pixels of three bytes widened to four, blue, green, red, 255:
// the layout of a 32-bit picture with no alpha on a little-endian machine
// (Qt's Format_RGB32, a 32-bit Windows bitmap), which windows paint by a
// straight copy. The implementation is chosen at run time.
namespace vimbrel::pixelwiden {

struct Kernels {
    // out[4 * i .. 4 * i + 3] = in[3 * i], in[3 * i + 1], in[3 * i + 2], 255 for
    // i in [0, n); nothing past out + 4 * n is touched.
    void (*widenRow)(const std::uint8_t* in, int n, std::uint8_t* out);
};

const Kernels& portableKernels();
const Kernels* ssse3Kernels();  // null unless both the build and this CPU have SSSE3
const Kernels* avx2Kernels();   // the same for AVX2
const Kernels& bestKernels();

}  // namespace vimbrel::pixelwiden
