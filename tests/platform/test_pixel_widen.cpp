#include "platform/pixel_widen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vimbrel::test {
namespace {

// Rows around the steps of 16 and 32 pixels (and the 2 more the 32-pixel step
// needs after it), every byte distinct from its neighbours,
// so a byte from the wrong pixel or channel shows.
const int rowLengths[] = {0, 1, 5, 15, 16, 17, 31, 32, 33, 34, 35, 48, 65, 66, 100, 512};

// Widened from and into places off the vectors' alignment, with guard bytes
// after the row that must stay untouched.
std::vector<std::uint8_t> widen(const pixelwiden::Kernels& k, int n) {
    std::vector<std::uint8_t> in(1 + 3 * static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 37 + 11);
    std::vector<std::uint8_t> out(3 + 4 * static_cast<std::size_t>(n) + 16, 0xA5);
    k.widenRow(in.data() + 1, n, out.data() + 3);
    return out;
}

class PixelWidenKernels : public ::testing::TestWithParam<int> {};

TEST_P(PixelWidenKernels, FastAgreesWithPortableAndTheFourthByteIsOpaque) {
    const int n = GetParam();
    std::vector<std::uint8_t> want(3 + 4 * static_cast<std::size_t>(n) + 16, 0xA5);
    for (int x = 0; x < n; ++x) {
        for (int c = 0; c < 3; ++c) want[3 + 4 * x + c] = static_cast<std::uint8_t>((1 + 3 * x + c) * 37 + 11);
        want[3 + 4 * x + 3] = 255;
    }
    EXPECT_EQ(widen(pixelwiden::portableKernels(), n), want) << "portable";

    if (const pixelwiden::Kernels* ssse3 = pixelwiden::ssse3Kernels()) {
        EXPECT_EQ(widen(*ssse3, n), want) << "ssse3";
    }
    if (const pixelwiden::Kernels* avx2 = pixelwiden::avx2Kernels()) {
        EXPECT_EQ(widen(*avx2, n), want) << "avx2";
    }
    if (!pixelwiden::ssse3Kernels() || !pixelwiden::avx2Kernels()) GTEST_SKIP() << "no SSSE3 or no AVX2 here";
}

INSTANTIATE_TEST_SUITE_P(Rows, PixelWidenKernels, ::testing::ValuesIn(rowLengths),
                         [](const auto& info) { return "Pixels" + std::to_string(info.param); });

}  // namespace
}  // namespace vimbrel::test
