#include "platform/line_buffer.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/file_open.h"
#include "platform/unique_fd.h"
#include "tests/support/named_cases.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {
namespace {

using namespace std::string_literals;

// Files read in reads of a few sizes: the lines handed out must be the file's
// bytes at their offsets, one after the other, each handed out by the read
// that completes it, and every piece but the file's last must end at a line end.
struct LinesCase {
    const char* name;
    std::string content;
};

std::string numberedLines() {
    std::string s;
    for (int i = 0; s.size() < 5000; ++i) s += std::to_string(i * 7919) + (i % 3 == 0 ? "\n" : i % 3 == 1 ? "\r\n" : "\r");
    return s;
}

const LinesCase linesCases[] = {
    {"MixedLineEnds", numberedLines()},
    {"LinesLongerThanAnyRead", std::string(300, 'a') + "\r\n" + std::string(200, 'b') + "\n" + std::string(150, 'c')},
    {"CrLfPairsOnly", [] { std::string s; for (int i = 0; i < 90; ++i) s += "x\r\n"; return s; }()},
    {"LoneCrsOnly", std::string(70, '\r')},
    {"CrLastInTheFile", "ab\r\ncd\r"},
    {"NoLineEndAtAll", std::string(100, 'q')},
    {"NulAndHighBytes", "a\0b\x82\r\n\x81\n\xff\r\r\n"s},
};

// Just past the last line end in content[0, end) that is complete once
// content[0, end) has been read: a CR last there waits for the next read, which
// tells whether an LF follows (or that the file has ended).
std::size_t wholeTo(const std::string& content, std::size_t end) {
    std::size_t i = end;
    if (i > 0 && content[i - 1] == '\r') --i;
    while (i > 0 && content[i - 1] != '\n' && content[i - 1] != '\r') --i;
    return i;
}

class LineBufferLines : public ::testing::TestWithParam<std::tuple<LinesCase, std::size_t>> {};

TEST_P(LineBufferLines, WholeLinesAtTheirFileOffsets) {
    const auto& [c, readSize] = GetParam();
    const std::string& content = c.content;
    TempDir dir;
    writeFile(dir.file("page.htm"), content);
    UniqueFd fd = openForReading(dir.file("page.htm").string());
    ASSERT_TRUE(fd);

    LineBuffer buffer(readSize);
    std::uint64_t handedTo = 0, readTo = 0;
    for (int fills = 0;; ++fills) {
        ASSERT_LT(fills, 10000) << "never reached the end of the file";
        const ssize_t got = buffer.fill(fd.get());
        // One read of the read size, whatever is kept.
        ASSERT_EQ(got, static_cast<ssize_t>(std::min<std::uint64_t>(readSize, content.size() - readTo)));
        readTo += static_cast<std::uint64_t>(got);
        const LineBuffer::Lines lines = buffer.lines();
        ASSERT_EQ(lines.offset, handedTo);
        for (std::size_t i = 0; i < lines.size; ++i)
            ASSERT_EQ(static_cast<char>(lines.bytes[i]), content[lines.offset + i]) << "offset " << lines.offset + i;
        handedTo += lines.size;
        // Everything whole is handed out, and nothing else until the end of the file.
        ASSERT_EQ(handedTo, got == 0 ? content.size() : wholeTo(content, readTo)) << "after reading " << readTo;
        if (got == 0) break;
    }
    EXPECT_EQ(handedTo, content.size());
}

INSTANTIATE_TEST_SUITE_P(Grep, LineBufferLines,
                         ::testing::Combine(::testing::ValuesIn(linesCases),
                                            ::testing::Values(std::size_t{1}, std::size_t{3}, std::size_t{7},
                                                              std::size_t{64})),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_read" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST(LineBuffer, ReadErrorIsReported) {
    TempDir dir;
    UniqueFd fd = openForReading(dir.path().string());  // a folder: read(2) fails
    if (!fd) GTEST_SKIP() << "a folder cannot be opened for reading on this system";
    LineBuffer buffer(16);
    EXPECT_EQ(buffer.fill(fd.get()), -1);
    EXPECT_EQ(buffer.lines().size, 0u);
}

}  // namespace
}  // namespace vimbrel::test
