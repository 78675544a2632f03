#pragma once

#include <cstddef>
#include <cstdint>

// Whole-buffer search primitives behind TGrep. They see bytes only: line ends
// are LF, CR LF and lone CR; nothing here knows about characters.
namespace vimbrel::linescan {

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

struct LineEndCount {
    std::uint64_t count = 0;
    std::size_t afterLast = npos;  // offset just past the last line end, npos when there is none
};

struct Kernels {
    // First offset of the `m`-byte literal `lit` (m >= 1) in p[0, n), or npos.
    std::size_t (*findLiteral)(const unsigned char* p, std::size_t n, const unsigned char* lit, std::size_t m);
    // First offset of a CR or LF in p[0, n), or n.
    std::size_t (*findLineEnd)(const unsigned char* p, std::size_t n);
    // Line ends in p[0, n): every LF, and every CR not followed by LF (a CR LF
    // counts once, at its LF). `next` is the byte after the range, or -1 when
    // there is none; only a CR in the last place looks at it.
    LineEndCount (*countLineEnds)(const unsigned char* p, std::size_t n, int next);
};

const Kernels& portableKernels();
const Kernels* avx2Kernels();  // null unless both the build and this CPU have AVX2
const Kernels& bestKernels();

}  // namespace vimbrel::linescan
