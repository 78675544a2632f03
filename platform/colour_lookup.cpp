#include "colour_lookup.h"

#include <cstring>

#include "cpu_features.h"

#ifdef VIMBREL_X86_KERNELS
#include <immintrin.h>
#endif

namespace vimbrel::colourlookup {

Tables::Tables(const Lookup& lookup) : lut(lookup) {
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) planes[c][i] = lut[i][c];
}

namespace {

// ---- portable: the four-byte table ----

// Each pixel is stored as four bytes, the fourth overwritten by the next
// pixel; only the last one is stored as three, so nothing past `out` + 3 * n
// is touched.
void convertRowWith(const Lookup& lut, const std::uint8_t* line, int n, std::uint8_t* out) {
    if (n <= 0) return;
    for (int x = 0; x < n - 1; ++x, out += 3) std::memcpy(out, lut[line[x]].data(), 4);
    std::memcpy(out, lut[line[n - 1]].data(), 3);
}

void convertRowPortable(const Tables& t, const std::uint8_t* line, int n, std::uint8_t* out) {
    convertRowWith(t.lut, line, n, out);
}

// ---- SSSE3: byte shuffles on the three planes ----

#ifdef VIMBREL_X86_KERNELS
// Plain functions, never lambdas: a lambda does not take on the target
// attribute of the function around it, and a build for x86 without SSE
// enabled by default would then refuse the intrinsics.
#define VIMBREL_SSSE3 __attribute__((target("ssse3")))

// Shuffle controls that scatter a plane of 16 values into the three 16-byte
// pieces of 16 blue-green-red pixels: [channel][piece]; 0x80 leaves a zero.
struct InterleaveMasks {
    alignas(16) std::uint8_t m[3][3][16];
};

constexpr InterleaveMasks interleaveMasks() {
    InterleaveMasks masks{};
    for (int c = 0; c < 3; ++c)
        for (int piece = 0; piece < 3; ++piece)
            for (int j = 0; j < 16; ++j) {
                const int at = 16 * piece + j;
                masks.m[c][piece][j] = at % 3 == c ? static_cast<std::uint8_t>(at / 3) : 0x80;
            }
    return masks;
}

constexpr InterleaveMasks kInterleave = interleaveMasks();

VIMBREL_SSSE3 inline __m128i loadAligned(const std::uint8_t* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

// One 16-byte piece of blue-green-red pixels from the three channel vectors.
VIMBREL_SSSE3 inline __m128i interleavePiece(__m128i blue, __m128i green, __m128i red, __m128i mb, __m128i mg,
                                             __m128i mr) {
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(blue, mb), _mm_shuffle_epi8(green, mg)),
                        _mm_shuffle_epi8(red, mr));
}

// Sixteen pixels a step while all their indices are below 16; a step holding
// a larger index, and the tail, take the four-byte table.
VIMBREL_SSSE3 void convertRowSsse3(const Tables& t, const std::uint8_t* line, int n, std::uint8_t* out) {
    const __m128i plane[3] = {loadAligned(t.planes[0].data()), loadAligned(t.planes[1].data()),
                              loadAligned(t.planes[2].data())};
    const __m128i beyond16 = _mm_set1_epi8(0x70);  // added with saturation, sets the top bit of any index >= 16
    // Written out in full: at -O2 GCC keeps loops over the pieces rolled and
    // the masks in memory.
    const __m128i b0 = loadAligned(kInterleave.m[0][0]), g0 = loadAligned(kInterleave.m[1][0]),
                  r0 = loadAligned(kInterleave.m[2][0]);
    const __m128i b1 = loadAligned(kInterleave.m[0][1]), g1 = loadAligned(kInterleave.m[1][1]),
                  r1 = loadAligned(kInterleave.m[2][1]);
    const __m128i b2 = loadAligned(kInterleave.m[0][2]), g2 = loadAligned(kInterleave.m[1][2]),
                  r2 = loadAligned(kInterleave.m[2][2]);
    int x = 0;
    for (; x + 16 <= n; x += 16, out += 48) {
        const __m128i index = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x));
        if (_mm_movemask_epi8(_mm_adds_epu8(index, beyond16))) {
            convertRowWith(t.lut, line + x, 16, out);
            continue;
        }
        const __m128i blue = _mm_shuffle_epi8(plane[0], index);
        const __m128i green = _mm_shuffle_epi8(plane[1], index);
        const __m128i red = _mm_shuffle_epi8(plane[2], index);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), interleavePiece(blue, green, red, b0, g0, r0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), interleavePiece(blue, green, red, b1, g1, r1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), interleavePiece(blue, green, red, b2, g2, r2));
    }
    convertRowWith(t.lut, line + x, n - x, out);
}
#endif

}  // namespace

const Kernels& portableKernels() {
    static const Kernels k{convertRowPortable};
    return k;
}

const Kernels* ssse3Kernels() {
#ifdef VIMBREL_X86_KERNELS
    static const Kernels k{convertRowSsse3};
    return cpufeatures::ifCpuHas(k, {cpufeatures::Isa::Ssse3});
#else
    return nullptr;
#endif
}

const Kernels& bestKernels() {
    static const Kernels& k = cpufeatures::firstUsable({ssse3Kernels()}, portableKernels());
    return k;
}

}  // namespace vimbrel::colourlookup
