#pragma once

#include <array>
#include <cstdint>

// Index to blue-green-red conversion of a row of pixels behind the GIF
// decoder, with the implementation chosen at run time.
namespace vimbrel::colourlookup {

// Blue, green, red (and a spare fourth byte) for each of the 256 possible indices.
using Lookup = std::array<std::array<std::uint8_t, 4>, 256>;

// The lookup, and the same for the first 16 indices as three planes (blue,
// green, red), which is what a byte shuffle can look up 16 pixels at a time.
// Maps mostly have tables of 16 colours or fewer.
struct Tables {
    explicit Tables(const Lookup& lookup);

    Lookup lut;
    alignas(16) std::array<std::array<std::uint8_t, 16>, 3> planes;
};

struct Kernels {
    // Writes the colours of the `n` indices in `line` to out[0, 3 * n), blue
    // first; nothing past that is touched.
    void (*convertRow)(const Tables& t, const std::uint8_t* line, int n, std::uint8_t* out);
};

const Kernels& portableKernels();
const Kernels* ssse3Kernels();  // null unless both the build and this CPU have SSSE3
const Kernels& bestKernels();

}  // namespace vimbrel::colourlookup
