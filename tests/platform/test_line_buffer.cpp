#include "platform/line_buffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/file_open.h"
#include "platform/unique_fd.h"
#include "tests/support/named_cases.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {
namespace {

// How much its reader still needs after each fill: the kept part moves to the
// front or the storage grows, and either way the bytes kept must still be the
// file's bytes at the same offsets.
struct KeepCase {
    const char* name;
    std::size_t readSize;
    std::function<std::uint64_t(const LineBuffer&)> keepFrom;
};

const KeepCase keepCases[] = {
    {"KeepsNothing", 7, [](const LineBuffer& b) { return b.end(); }},
    {"KeepsEverything", 7, [](const LineBuffer& b) { return b.begin(); }},
    {"KeepsTheLastFewBytes", 16, [](const LineBuffer& b) { return b.end() - std::min<std::uint64_t>(b.end(), 5); }},
    {"KeepsAQuarterAndMore", 64, [](const LineBuffer& b) { return b.end() - std::min<std::uint64_t>(b.end(), 70); }},
    {"KeepsHalfOfWhatItHolds", 3, [](const LineBuffer& b) { return b.begin() + (b.end() - b.begin()) / 2; }},
};

class LineBufferKeep : public ::testing::TestWithParam<KeepCase> {};

TEST_P(LineBufferKeep, KeptBytesStayAtTheirFileOffsets) {
    std::string content;
    for (int i = 0; content.size() < 5000; ++i) content += std::to_string(i * 7919) + (i % 3 ? "\n" : "\r\n");
    TempDir dir;
    writeFile(dir.file("page.htm"), content);
    UniqueFd fd = openForReading(dir.file("page.htm").string());
    ASSERT_TRUE(fd);

    LineBuffer buffer(GetParam().readSize);
    std::uint64_t keepFrom = 0;
    for (int fills = 0;; ++fills) {
        ASSERT_LT(fills, 10000) << "never reached the end of the file";
        const std::uint64_t endBefore = buffer.end();
        const ssize_t got = buffer.fill(fd.get(), keepFrom);
        // One read of the read size, whatever is kept.
        ASSERT_EQ(got, static_cast<ssize_t>(std::min<std::uint64_t>(GetParam().readSize, content.size() - endBefore)));
        ASSERT_EQ(buffer.end(), endBefore + static_cast<std::uint64_t>(got));
        ASSERT_LE(buffer.begin(), keepFrom);
        for (std::uint64_t pos = keepFrom; pos < buffer.end(); ++pos)
            ASSERT_EQ(static_cast<char>(buffer[pos]), content[pos]) << "offset " << pos;
        if (got == 0) break;
        keepFrom = GetParam().keepFrom(buffer);
    }
    EXPECT_EQ(buffer.end(), content.size());
}

INSTANTIATE_TEST_SUITE_P(Grep, LineBufferKeep, ::testing::ValuesIn(keepCases),
                         CaseName());

TEST(LineBuffer, ReadErrorIsReported) {
    TempDir dir;
    UniqueFd fd = openForReading(dir.path().string());  // a folder: read(2) fails
    if (!fd) GTEST_SKIP() << "a folder cannot be opened for reading on this system";
    LineBuffer buffer(16);
    EXPECT_EQ(buffer.fill(fd.get(), 0), -1);
    EXPECT_EQ(buffer.end(), 0u);
}

}  // namespace
}  // namespace vimbrel::test
