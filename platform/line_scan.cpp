#include "line_scan.h"

#include <cstring>
#include <string_view>

#include "cpu_features.h"

#ifdef VIMBREL_X86_KERNELS
#include <immintrin.h>
#endif

namespace vimbrel::linescan {
namespace {

// ---- portable: libc and plain loops ----

std::size_t findLiteralPortable(const unsigned char* p, std::size_t n, const unsigned char* lit, std::size_t m) {
    if (m > n) return npos;
    if (m == 1) {
        const void* hit = std::memchr(p, lit[0], n);
        return hit ? static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - p) : npos;
    }
    // memmem is a GNU extension; the view's find is everywhere (memchr for the first byte, then memcmp).
    const std::string_view hay(reinterpret_cast<const char*>(p), n);
    const std::size_t at = hay.find(std::string_view(reinterpret_cast<const char*>(lit), m));
    return at == std::string_view::npos ? npos : at;
}

std::size_t findLineEndPortable(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] == '\n' || p[i] == '\r') return i;
    return n;
}

// Line ends in p[0, n), `next` being the byte after them or -1.
std::uint64_t countLineEnds(const unsigned char* p, std::size_t n, int next) {
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char b = p[i];
        count += b == '\n' || (b == '\r' && (i + 1 < n ? p[i + 1] : next) != '\n');
    }
    return count;
}

// The reference for the one-pass kernel: the search, then the count up to its hit.
LiteralStop findLiteralCountingLineEndsPortable(const unsigned char* p, std::size_t n, int next, const unsigned char* lit,
                                                std::size_t m) {
    LiteralStop stop;
    stop.hit = findLiteralPortable(p, n, lit, m);
    stop.lineEnds = stop.hit == npos ? countLineEnds(p, n, next) : countLineEnds(p, stop.hit, p[stop.hit]);
    return stop;
}

std::size_t findLastLineEndPortable(const unsigned char* p, std::size_t n) {
    for (std::size_t i = n; i > 0; --i)
        if (p[i - 1] == '\n' || p[i - 1] == '\r') return i - 1;
    return npos;
}

// ---- AVX2 ----

#ifdef VIMBREL_X86_KERNELS
#define VIMBREL_AVX2 __attribute__((target("avx2,bmi,popcnt")))

VIMBREL_AVX2 inline std::uint32_t eqMask(__m256i v, __m256i c) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, c)));
}

VIMBREL_AVX2 inline __m256i load(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Candidates where both the literal's first and last byte sit in place, then a
// memcmp of the middle: far fewer false starts than a search on one byte.
VIMBREL_AVX2 std::size_t findLiteralAvx2(const unsigned char* p, std::size_t n, const unsigned char* lit, std::size_t m) {
    if (m > n) return npos;
    if (m == 1) return findLiteralPortable(p, n, lit, m);
    const __m256i first = _mm256_set1_epi8(static_cast<char>(lit[0]));
    const __m256i last = _mm256_set1_epi8(static_cast<char>(lit[m - 1]));
    std::size_t i = 0;
    for (; i + m - 1 + 32 <= n; i += 32) {
        std::uint32_t mask = eqMask(load(p + i), first) & eqMask(load(p + i + m - 1), last);
        while (mask) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (m == 2 || std::memcmp(p + at + 1, lit + 1, m - 2) == 0) return at;
            mask &= mask - 1;
        }
    }
    const std::size_t rest = findLiteralPortable(p + i, n - i, lit, m);
    return rest == npos ? npos : i + rest;
}

VIMBREL_AVX2 std::size_t findLineEndAvx2(const unsigned char* p, std::size_t n) {
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = load(p + i);
        const std::uint32_t mask = eqMask(v, lf) | eqMask(v, cr);
        if (mask) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    return i + findLineEndPortable(p + i, n - i);
}

// Sum of the 32 byte lanes.
VIMBREL_AVX2 inline std::uint64_t laneSum(__m256i counts) {
    const __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
    // Through memory: the 64-bit lane extracts exist on x86-64 only, not on 32-bit x86.
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sums);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

// One 32-byte block: its line ends (an LF, or a CR whose next byte, from a
// load one byte on, is not LF) and its candidates (the literal's first and
// last byte in place), each as a byte mask.
struct Block {
    __m256i ends;
    __m256i candidates;
};

VIMBREL_AVX2 inline Block compareBlock(const unsigned char* b, std::size_t m, __m256i first, __m256i last) {
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i v = load(b);
    const __m256i lfAfter = _mm256_cmpeq_epi8(load(b + 1), lf);
    return {_mm256_or_si256(_mm256_cmpeq_epi8(v, lf), _mm256_andnot_si256(lfAfter, _mm256_cmpeq_epi8(v, cr))),
            _mm256_and_si256(_mm256_cmpeq_epi8(v, first), _mm256_cmpeq_epi8(load(b + m - 1), last))};
}

// The first candidate of the block that is the whole literal, or -1.
VIMBREL_AVX2 inline int firstHit(const unsigned char* b, __m256i candidates, const unsigned char* lit, std::size_t m) {
    for (std::uint32_t mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(candidates)); mask; mask &= mask - 1) {
        const int at = __builtin_ctz(mask);
        if (m <= 2 || std::memcmp(b + at + 1, lit + 1, m - 2) == 0) return at;
    }
    return -1;
}

// Line ends among the block's first `before` bytes (before < 32).
VIMBREL_AVX2 inline std::uint64_t endsBefore(__m256i ends, int before) {
    const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(ends)) & ((1u << before) - 1);
    return static_cast<std::uint64_t>(__builtin_popcount(mask));
}

// 64 bytes a step, each 32-byte block compared once against LF, CR and the
// literal's first and last byte. Line ends are added up per byte lane and
// summed only every 127 steps (a lane takes at most 254); a block's own mask
// is taken only when the step holds a candidate, to count the line ends before
// the hit. Hits are rare, so the loop seldom branches.
VIMBREL_AVX2 LiteralStop findLiteralCountingLineEndsAvx2(const unsigned char* p, std::size_t n, int next,
                                                        const unsigned char* lit, std::size_t m) {
    const __m256i first = _mm256_set1_epi8(static_cast<char>(lit[0]));
    const __m256i last = _mm256_set1_epi8(static_cast<char>(lit[m - 1]));
    const std::size_t reach = m > 1 ? m - 1 : 1;  // bytes past its step that a step loads
    LiteralStop stop;
    std::size_t i = 0;
    std::size_t steps = n >= 64 + reach ? (n - reach) / 64 : 0;
    while (steps) {
        const std::size_t run = steps < 127 ? steps : 127;
        steps -= run;
        __m256i counts = _mm256_setzero_si256();
        for (const std::size_t runEnd = i + run * 64; i < runEnd; i += 64) {
            const Block a = compareBlock(p + i, m, first, last);
            const Block b = compareBlock(p + i + 32, m, first, last);
            const __m256i any = _mm256_or_si256(a.candidates, b.candidates);
            if (!_mm256_testz_si256(any, any)) [[unlikely]] {
                if (const int at = firstHit(p + i, a.candidates, lit, m); at >= 0) {
                    stop.hit = i + static_cast<std::size_t>(at);
                    stop.lineEnds += laneSum(counts) + endsBefore(a.ends, at);
                    return stop;
                }
                if (const int at = firstHit(p + i + 32, b.candidates, lit, m); at >= 0) {
                    stop.hit = i + 32 + static_cast<std::size_t>(at);
                    stop.lineEnds += laneSum(_mm256_sub_epi8(counts, a.ends)) + endsBefore(b.ends, at);
                    return stop;
                }
            }
            counts = _mm256_sub_epi8(_mm256_sub_epi8(counts, a.ends), b.ends);  // a true lane is -1
        }
        stop.lineEnds += laneSum(counts);
    }
    const LiteralStop rest = findLiteralCountingLineEndsPortable(p + i, n - i, next, lit, m);
    stop.lineEnds += rest.lineEnds;
    stop.hit = rest.hit == npos ? npos : i + rest.hit;
    return stop;
}

// 64 bytes a step, one test for both blocks: the step that holds the last
// line end is looked into only once found.
VIMBREL_AVX2 std::size_t findLastLineEndAvx2(const unsigned char* p, std::size_t n) {
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    std::size_t i = n;
    for (; i >= 64; i -= 64) {
        const __m256i a = load(p + i - 64);
        const __m256i b = load(p + i - 32);
        const __m256i ends = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, lf), _mm256_cmpeq_epi8(a, cr)),
                                             _mm256_or_si256(_mm256_cmpeq_epi8(b, lf), _mm256_cmpeq_epi8(b, cr)));
        if (!_mm256_testz_si256(ends, ends)) break;
    }
    for (; i >= 32; i -= 32) {
        const __m256i v = load(p + i - 32);
        const std::uint32_t mask = eqMask(v, lf) | eqMask(v, cr);
        if (mask) return i - 1 - static_cast<std::size_t>(__builtin_clz(mask));
    }
    return findLastLineEndPortable(p, i);
}
#endif

}  // namespace

const Kernels& portableKernels() {
    static const Kernels k{findLiteralPortable, findLineEndPortable, findLiteralCountingLineEndsPortable,
                           findLastLineEndPortable};
    return k;
}

const Kernels* avx2Kernels() {
#ifdef VIMBREL_X86_KERNELS
    static const Kernels k{findLiteralAvx2, findLineEndAvx2, findLiteralCountingLineEndsAvx2, findLastLineEndAvx2};
    return cpufeatures::ifCpuHas(k, {cpufeatures::Isa::Avx2, cpufeatures::Isa::Bmi, cpufeatures::Isa::Popcnt});
#else
    return nullptr;
#endif
}

const Kernels& bestKernels() {
    static const Kernels& k = cpufeatures::firstUsable({avx2Kernels()}, portableKernels());
    return k;
}

}  // namespace vimbrel::linescan
