#pragma once

#include <cstddef>
#include <cstdint>

// The byte-wise minimum of two runs of bytes, with the implementation chosen
// at run time.
namespace vimbrel::byteminimum {

struct Kernels {
    // out[i] = min(a[i], b[i]) for i in [0, n); `out` may be `a` or `b`.
    void (*minimumOf)(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b, std::size_t n);
};

const Kernels& portableKernels();
const Kernels* sse2Kernels();  // null unless both the build and this CPU have SSE2
const Kernels& bestKernels();

}  // namespace vimbrel::byteminimum
