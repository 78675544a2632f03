#pragma once

#include <cstddef>
#include <cstdint>

// Whole-buffer search primitives behind TGrep. They see bytes only: line ends
// are LF, CR LF and lone CR; nothing here knows about characters.
namespace vimbrel::linescan {

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

// Where a search for a literal stopped, and the line ends it passed on the way.
struct LiteralStop {
    std::size_t hit = npos;       // offset of the literal's first occurrence, npos when there is none
    std::uint64_t lineEnds = 0;   // line ends before `hit` (in the whole range when there is no hit)
};

struct Kernels {
    // First offset of the `m`-byte literal `lit` (m >= 1) in p[0, n), or npos.
    std::size_t (*findLiteral)(const unsigned char* p, std::size_t n, const unsigned char* lit, std::size_t m);
    // First offset of a CR or LF in p[0, n), or n.
    std::size_t (*findLineEnd)(const unsigned char* p, std::size_t n);
    // One pass of findLiteral and a count of line ends: the first offset of the
    // literal (m >= 1, holding neither CR nor LF) in p[0, n), and the line ends
    // before it; with no hit, those in all of p[0, n). A line end is an LF, or
    // a CR not followed by LF (a CR LF counts once, at its LF); `next` is the
    // byte after the range, or -1 when there is none, and only a CR in the
    // last place looks at it.
    LiteralStop (*findLiteralCountingLineEnds)(const unsigned char* p, std::size_t n, int next, const unsigned char* lit,
                                               std::size_t m);
    // Offset of the last CR or LF in p[0, n), or npos.
    std::size_t (*findLastLineEnd)(const unsigned char* p, std::size_t n);
};

const Kernels& portableKernels();
const Kernels* avx2Kernels();  // null unless both the build and this CPU have AVX2
const Kernels& bestKernels();

}  // namespace vimbrel::linescan
