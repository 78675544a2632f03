#include "pixel_widen.h"

#include "cpu_features.h"

#ifdef VIMBREL_X86_KERNELS
#include <immintrin.h>
#endif

namespace vimbrel::pixelwiden {

namespace {

void widenRowPortable(const std::uint8_t* in, int n, std::uint8_t* out) {
    for (int x = 0; x < n; ++x, in += 3, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 255;
    }
}

#ifdef VIMBREL_X86_KERNELS
// Plain functions with the target attribute, as in the colour lookup: GCC
// at -O2 does not vectorise the portable loop.
// Sixteen pixels a step: the 48 bytes in three loads; each group of four
// pixels (12 bytes) brought to the front of a register by a byte shift, then
// spread to four bytes a pixel by one shuffle, and the fourth byte set.
__attribute__((target("ssse3"))) void widenRowSsse3(const std::uint8_t* in, int n, std::uint8_t* out) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    for (; x + 16 <= n; x += 16, in += 48, out += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
        const __m128i p0 = a;                          // bytes 0..11
        const __m128i p1 = _mm_alignr_epi8(b, a, 12);  // bytes 12..23
        const __m128i p2 = _mm_alignr_epi8(c, b, 8);   // bytes 24..35
        const __m128i p3 = _mm_srli_si128(c, 4);       // bytes 36..47
        auto* o = reinterpret_cast<__m128i*>(out);
        _mm_storeu_si128(o, _mm_or_si128(_mm_shuffle_epi8(p0, spread), opaque));
        _mm_storeu_si128(o + 1, _mm_or_si128(_mm_shuffle_epi8(p1, spread), opaque));
        _mm_storeu_si128(o + 2, _mm_or_si128(_mm_shuffle_epi8(p2, spread), opaque));
        _mm_storeu_si128(o + 3, _mm_or_si128(_mm_shuffle_epi8(p3, spread), opaque));
    }
    widenRowPortable(in, n - x, out);
}

// Thirty-two pixels a step: each group of eight (24 bytes) as two 12-byte
// halves in the two lanes of a register, spread by the same shuffle. The last
// load of a step reads 4 bytes past the step, so the loop stops while at least
// two more pixels follow; the SSSE3 loop takes the rest.
// Bytes [0, 12) of `p` in the low lane, [12, 28) in the high one. A plain
// function, not a lambda, for the target attribute.
__attribute__((target("avx2"))) inline __m256i eight(const std::uint8_t* p) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

__attribute__((target("avx2"))) void widenRowAvx2(const std::uint8_t* in, int n, std::uint8_t* out) {
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                            0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    for (; x + 34 <= n; x += 32, in += 96, out += 128) {
        auto* o = reinterpret_cast<__m256i*>(out);
        _mm256_storeu_si256(o, _mm256_or_si256(_mm256_shuffle_epi8(eight(in), spread), opaque));
        _mm256_storeu_si256(o + 1, _mm256_or_si256(_mm256_shuffle_epi8(eight(in + 24), spread), opaque));
        _mm256_storeu_si256(o + 2, _mm256_or_si256(_mm256_shuffle_epi8(eight(in + 48), spread), opaque));
        _mm256_storeu_si256(o + 3, _mm256_or_si256(_mm256_shuffle_epi8(eight(in + 72), spread), opaque));
    }
    widenRowSsse3(in, n - x, out);
}
#endif

}  // namespace

const Kernels& portableKernels() {
    static const Kernels k{widenRowPortable};
    return k;
}

const Kernels* ssse3Kernels() {
#ifdef VIMBREL_X86_KERNELS
    static const Kernels k{widenRowSsse3};
    return cpufeatures::ifCpuHas(k, {cpufeatures::Isa::Ssse3});
#else
    return nullptr;
#endif
}

const Kernels* avx2Kernels() {
#ifdef VIMBREL_X86_KERNELS
    static const Kernels k{widenRowAvx2};
    return cpufeatures::ifCpuHas(k, {cpufeatures::Isa::Ssse3, cpufeatures::Isa::Avx2});
#else
    return nullptr;
#endif
}

const Kernels& bestKernels() {
    static const Kernels& k = cpufeatures::firstUsable({avx2Kernels(), ssse3Kernels()}, portableKernels());
    return k;
}

}  // namespace vimbrel::pixelwiden
