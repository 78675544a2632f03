#include "platform/line_scan.h"
#include "tests/support/named_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace vimbrel::test {
namespace {

using namespace std::string_literals;

struct ScanInput {
    const char* name;
    std::string text;
    int next;  // the byte after the text, -1 for none
    std::string literal;
};

std::string at(std::size_t size, std::initializer_list<std::pair<std::size_t, std::string>> pieces) {
    std::string s(size, 'x');
    for (const auto& [offset, piece] : pieces) s.replace(offset, piece.size(), piece);
    return s;
}

// Inputs around the vector widths (32 bytes a load, 64 a counting step), with
// line ends and literals on both sides of the steps' edges and in the tails.
const ScanInput scanInputs[] = {
    {"Empty", "", -1, "ab"},
    {"ShorterThanAVector", at(31, {{30, "\n"}}), -1, "xx\n"},
    {"LfAtTheEdgesOf32", at(64, {{0, "\n"}, {31, "\n"}, {32, "\n"}, {63, "\n"}}), -1, "\nx"},
    {"CrLastInAStepLfFirstInTheNext", at(130, {{63, "\r\n"}}), -1, "\r\n"},
    {"CrLastInAStepOtherFirstInTheNext", at(130, {{63, "\r"}}), -1, "\rx"},
    {"CrLastNextLf", at(64, {{63, "\r"}}), '\n', "x\r"},
    {"CrLastNextOther", at(64, {{63, "\r"}}), 'x', "x\r"},
    {"CrLastNoNext", at(65, {{64, "\r"}}), -1, "\r"},
    {"CrLfOnly", [] { std::string s; for (int i = 0; i < 100; ++i) s += "\r\n"; return s; }(), -1, "\n\r"},
    {"LoneCrsOnly", std::string(129, '\r'), '\n', "\r\r\r"},
    {"LiteralAcrossTheEdgeOf32", at(80, {{30, "abcd"}}), -1, "abcd"},
    {"LiteralInTheTail", at(70, {{66, "abcd"}}), -1, "abcd"},
    {"LiteralEndingTheText", at(96, {{92, "abcd"}}), -1, "abcd"},
    {"LiteralLongerThanText", "abc", -1, "abcd"},
    {"FirstAndLastBytesWithoutTheMiddle", at(100, {{3, "a__d"}, {40, "ab_d"}, {77, "abcd"}}), -1, "abcd"},
    {"SingleByteLiteral", at(90, {{70, "q"}}), -1, "q"},
    {"TwoByteLiteralAtEveryStepEdge", at(100, {{31, "\x82\xa0"}, {63, "\x82\xa0"}}), -1, "\x82\xa0"},
    {"HighBytes", [] { std::string s; for (int i = 0; i < 200; ++i) s += static_cast<char>(0x80 + i % 128); return s; }(),
     -1, "\xfe\xff\x80"},
    {"LineEndFarIn", at(1000, {{700, "\r"}}), -1, "never"},
    {"NoLineEndAtAll", std::string(1000, 'y'), -1, "yy"},
    // For the one-pass search and count: candidates (first and last byte in
    // place) on both sides of the 32-byte blocks, false ones before a true one,
    // line ends right before a hit, and more blocks than a byte lane can count.
    {"CandidateFirstByteLastInABlock", at(100, {{31, "abcd"}, {50, "\n"}}), -1, "abcd"},
    {"CandidateLastByteFirstInABlock", at(100, {{29, "\nabcd"}, {61, "abcd"}}), -1, "abcd"},
    {"FalseCandidatesThenAHitInOneBlock", at(100, {{0, "\r\n"}, {33, "axxd\raxyd\nabcd"}}), -1, "abcd"},
    {"LineEndsRightBeforeTheHit", at(100, {{40, "\r\r\n\n\rabcd"}}), -1, "abcd"},
    {"CrBeforeTheHitAtTheBlockEdge", at(100, {{31, "\rabcd"}}), -1, "abcd"},
    {"HitLastInTheText", at(99, {{2, "\n"}, {95, "abcd"}}), -1, "abcd"},
    {"CandidateCutByTheTextEnd", at(98, {{2, "\n"}, {95, "abc"}}), '\n', "abcd"},
    {"LineEndsInEveryLaneThenAHit", std::string(300 * 32, '\n') + "\r\n\r" + std::string(33, '\n') + "xyz", -1, "xyz"},
    {"LoneCrsInEveryLaneAndNoHit", std::string(300 * 32 + 7, '\r'), '\n', "xyz"},
    {"SingleByteHitAfterLineEnds", at(200, {{10, "\n\r"}, {64, "\r"}, {65, "q"}, {66, "\n"}}), -1, "q"},
    // The same around two counting steps.
    {"CrLfAcrossTheEdgesOf64And128", at(260, {{63, "\r\n"}, {127, "\r\n"}, {191, "\r"}, {255, "\r\n"}}), -1, "abcd"},
    {"FalseCandidateAcross64HitAcross128", at(300, {{2, "\r"}, {62, "abxd"}, {126, "abcd"}}), -1, "abcd"},
};

class LineScanFastKernels : public ::testing::TestWithParam<ScanInput> {};

TEST_P(LineScanFastKernels, AgreeWithPortable) {
    const linescan::Kernels* fast = linescan::avx2Kernels();
    if (!fast) GTEST_SKIP() << "no AVX2 here";
    const linescan::Kernels& portable = linescan::portableKernels();
    const ScanInput& in = GetParam();
    const auto* p = reinterpret_cast<const unsigned char*>(in.text.data());
    const auto* lit = reinterpret_cast<const unsigned char*>(in.literal.data());
    const std::size_t n = in.text.size();

    EXPECT_EQ(fast->findLineEnd(p, n), portable.findLineEnd(p, n));
    EXPECT_EQ(fast->findLiteral(p, n, lit, in.literal.size()), portable.findLiteral(p, n, lit, in.literal.size()));
}

// The one-pass search and count, and the backward search, on every length of
// each input, so each line end and candidate also falls at the end of the range.
TEST_P(LineScanFastKernels, OnePassAgreesWithPortableAtEveryLength) {
    const linescan::Kernels* fast = linescan::avx2Kernels();
    if (!fast) GTEST_SKIP() << "no AVX2 here";
    const linescan::Kernels& portable = linescan::portableKernels();
    const ScanInput& in = GetParam();
    // The scanner never searches for CR or LF: in their place, the filler byte.
    std::string literal = in.literal;
    std::replace_if(literal.begin(), literal.end(), [](char c) { return c == '\r' || c == '\n'; }, 'x');
    const auto* p = reinterpret_cast<const unsigned char*>(in.text.data());
    const auto* lit = reinterpret_cast<const unsigned char*>(literal.data());
    for (std::size_t n = 0; n <= in.text.size(); ++n) {
        const int next = n < in.text.size() ? static_cast<unsigned char>(in.text[n]) : in.next;
        const linescan::LiteralStop want = portable.findLiteralCountingLineEnds(p, n, next, lit, literal.size());
        const linescan::LiteralStop got = fast->findLiteralCountingLineEnds(p, n, next, lit, literal.size());
        ASSERT_EQ(got.hit, want.hit) << "length " << n;
        ASSERT_EQ(got.lineEnds, want.lineEnds) << "length " << n;
        ASSERT_EQ(fast->findLastLineEnd(p, n), portable.findLastLineEnd(p, n)) << "length " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, LineScanFastKernels, ::testing::ValuesIn(scanInputs),
                         CaseName());

}  // namespace
}  // namespace vimbrel::test
