#include "platform/colour_lookup.h"
#include "tests/support/named_cases.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vimbrel::test {
namespace {

// Every index its own colour, no channel equal to another, so a colour from
// the wrong index or a swapped channel shows.
colourlookup::Lookup distinctLookup() {
    colourlookup::Lookup lut;
    for (int i = 0; i < 256; ++i)
        lut[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 7 + 3),
                  0xEE};
    return lut;
}

struct RowCase {
    const char* name;
    std::vector<std::uint8_t> indices;
};

std::vector<std::uint8_t> repeat(std::vector<std::uint8_t> piece, std::size_t n) {
    std::vector<std::uint8_t> v;
    while (v.size() < n) v.push_back(piece[v.size() % piece.size()]);
    return v;
}

std::vector<std::uint8_t> withAt(std::vector<std::uint8_t> v, std::size_t at, std::uint8_t index) {
    v[at] = index;
    return v;
}

const std::vector<std::uint8_t> all16 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const std::vector<std::uint8_t> all16Reversed(all16.rbegin(), all16.rend());

// Rows around the vector width of 16 pixels; indices of 16 and more take the
// four-byte table for their whole step of 16, among them those whose top bit a
// byte shuffle would read as "zero" (0x80 and up) and those just above 15.
const RowCase rowCases[] = {
    {"Empty", {}},
    {"OnePixel", {7}},
    {"TailShorterThanAVector", repeat(all16Reversed, 15)},
    {"AllSixteenIndices", all16},
    {"OneVectorAndOnePixel", repeat(all16, 17)},
    {"ThreeVectorsInThreeOrders", repeat({3, 15, 0, 8, 12, 1, 14, 2, 9, 5, 11, 6, 4, 13, 7, 10, 15, 0}, 48)},
    {"Index16LastInAVector", withAt(all16, 15, 16)},
    {"Index16InTheTail", withAt(repeat(all16, 20), 18, 16)},
    {"Index0x70", withAt(all16, 4, 0x70)},
    {"Index0x80", withAt(all16, 0, 0x80)},
    {"Index0x8F", withAt(all16, 9, 0x8F)},
    {"Index255", withAt(all16, 3, 255)},
    {"AllIndicesAbove15", repeat({16, 17, 100, 200, 255, 0x80, 0x7F}, 40)},
    {"LargeIndexInTheMiddleVectorOnly", withAt(repeat(all16, 53), 21, 200)},
    {"MapRowOf512", repeat(all16Reversed, 512)},
};

class ColourLookupKernels : public ::testing::TestWithParam<RowCase> {};

// The row is converted from and into places off the vectors' alignment, with
// guard bytes after the row that must stay untouched.
std::vector<std::uint8_t> convert(const colourlookup::Kernels& k, const colourlookup::Tables& t,
                                  const std::vector<std::uint8_t>& indices) {
    const int n = static_cast<int>(indices.size());
    std::vector<std::uint8_t> line(indices.size() + 1);
    std::copy(indices.begin(), indices.end(), line.begin() + 1);
    std::vector<std::uint8_t> out(1 + 3 * indices.size() + 16, 0xA5);
    k.convertRow(t, line.data() + 1, n, out.data() + 1);
    return out;
}

TEST_P(ColourLookupKernels, FastAgreesWithPortable) {
    const colourlookup::Tables tables(distinctLookup());
    const std::vector<std::uint8_t>& indices = GetParam().indices;

    std::vector<std::uint8_t> want(1 + 3 * indices.size() + 16, 0xA5);
    for (std::size_t x = 0; x < indices.size(); ++x)
        for (int c = 0; c < 3; ++c) want[1 + 3 * x + c] = tables.lut[indices[x]][c];
    EXPECT_EQ(convert(colourlookup::portableKernels(), tables, indices), want) << "portable";

    const colourlookup::Kernels* fast = colourlookup::ssse3Kernels();
    if (!fast) GTEST_SKIP() << "no SSSE3 here";
    EXPECT_EQ(convert(*fast, tables, indices), convert(colourlookup::portableKernels(), tables, indices)) << "ssse3";
}

INSTANTIATE_TEST_SUITE_P(Kernels, ColourLookupKernels, ::testing::ValuesIn(rowCases),
                         CaseName());

}  // namespace
}  // namespace vimbrel::test
