#include "platform/byte_minimum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vimbrel::test {
namespace {

// Lengths around the 16-byte step, and a map row; both operands vary, so a
// minimum taken the wrong way round or an unsigned compare done signed shows.
const std::size_t kLengths[] = {0, 1, 15, 16, 17, 31, 32, 33, 512 * 3};

// A run of bytes that wanders over the whole range; two runs apart by `shift`
// (128 puts one half of each pair above 127) differ at every place.
std::vector<std::uint8_t> operand(std::size_t length, std::uint8_t shift) {
    std::vector<std::uint8_t> run(length);
    for (std::size_t i = 0; i < length; ++i) run[i] = static_cast<std::uint8_t>(((i * 37) ^ (i >> 3)) + shift);
    return run;
}

std::vector<const byteminimum::Kernels*> kernelSets() {
    std::vector<const byteminimum::Kernels*> sets{&byteminimum::portableKernels()};
    if (byteminimum::sse2Kernels()) sets.push_back(byteminimum::sse2Kernels());
    return sets;
}

TEST(ByteMinimum, EveryKernelTakesTheUnsignedMinimumAndTouchesNothingPast) {
    for (const byteminimum::Kernels* k : kernelSets()) {
        for (std::size_t n : kLengths) {
            SCOPED_TRACE("length " + std::to_string(n));
            const std::vector<std::uint8_t> a = operand(n, 0), b = operand(n, 128);
            std::vector<std::uint8_t> want(n);
            for (std::size_t i = 0; i < n; ++i) want[i] = std::min(a[i], b[i]);

            std::vector<std::uint8_t> out(n + 16, 0xA5);  // guard bytes after the run
            k->minimumOf(out.data(), a.data(), b.data(), n);
            EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)), want);
            EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), [](std::uint8_t x) { return x == 0xA5; }));

            std::vector<std::uint8_t> inPlace = a;  // the blend writes into its first operand
            k->minimumOf(inPlace.data(), inPlace.data(), b.data(), n);
            EXPECT_EQ(inPlace, want);
        }
    }
}

}  // namespace
}  // namespace vimbrel::test
