#include "byte_minimum.h"

#include <algorithm>

#include "cpu_features.h"

#ifdef VIMBREL_X86_KERNELS
#include <immintrin.h>
#endif

namespace vimbrel::byteminimum {

namespace {

void minimumPortable(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = std::min(a[i], b[i]);
}

#ifdef VIMBREL_X86_KERNELS
// GCC does not vectorise the plain loop at -O2. SSE2 is part of every x86-64;
// a 32-bit build gets it through the target attribute and the CPU check.
__attribute__((target("sse2"))) void minimumSse2(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b,
                                                 std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_min_epu8(x, y));
    }
    minimumPortable(out + i, a + i, b + i, n - i);
}
#endif

}  // namespace

const Kernels& portableKernels() {
    static const Kernels k{minimumPortable};
    return k;
}

const Kernels* sse2Kernels() {
#ifdef VIMBREL_X86_KERNELS
    static const Kernels k{minimumSse2};
    return cpufeatures::ifCpuHas(k, {cpufeatures::Isa::Sse2});
#else
    return nullptr;
#endif
}

const Kernels& bestKernels() {
    static const Kernels& k = cpufeatures::firstUsable({sse2Kernels()}, portableKernels());
    return k;
}

}  // namespace vimbrel::byteminimum
