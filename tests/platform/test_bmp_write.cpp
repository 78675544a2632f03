/*
 * Checks writeBmp24 from outside: the 54-byte header field by field, the bottom-up blue-green-red
 * order of the rows, row padding to four bytes, and the failure texts for paths that cannot be
 * created or a disk that fills up. Each test builds a picture, writes it into a temporary folder,
 * reads the file back as a string and checks bytes at fixed offsets. readBmp24 then parses those
 * bytes on its own so that samePicture can compare the result with the picture that was written.
 * The part-way disk-full case writes in a child process under a file size limit and compares the
 * result with an unlimited write.
 */
#include "platform/bmp_write.h"

#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/resource.h>  // the disk-full case
#endif

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "tests/support/picture_match.h"
#include "tests/support/system_text.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {
namespace {

// Reads an unsigned little-endian value of size bytes at offset at, taking the highest byte first
// and shifting it up. For the bytes 36 00 00 00 at offset 10 it gives 54. size is 2 or 4 here, so
// the value always fits in 32 bits.
std::uint32_t le(const std::string& b, std::size_t at, int size) {
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

// A reader of our own, for 24-bit bottom-up files with rows padded to 4 bytes.
Bitmap24 readBmp24(const std::string& b) {
    // The fields read below all lie in these first 54 bytes: the pixel offset at 10, the width at
    // 18 and the height at 22.
    EXPECT_GE(b.size(), 54u);
    const int width = static_cast<int>(le(b, 18, 4));
    const int height = static_cast<int>(le(b, 22, 4));
    // Rounds the row length up to a multiple of four by adding 3 and clearing the two low bits.
    // Width 5 gives 15 bytes, and 18 & ~3 = 16.
    const std::size_t padded = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    // The file must end right after the last padded row, with nothing but rows after the pixel
    // offset stored at byte 10.
    EXPECT_EQ(b.size(), le(b, 10, 4) + padded * height);
    Bitmap24 out(width, height, 0);
    for (int y = 0; y < height; ++y) {
        // Rows are stored bottom-up, so picture row y is stored row height-1-y. For height 3,
        // picture row 0 is the last stored row.
        const std::size_t at = le(b, 10, 4) + padded * (height - 1 - y);
        std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(at), out.stride(), out.row(y));
        // Every byte between a row's pixels and its padded end must be zero.
        for (std::size_t i = out.stride(); i < padded; ++i) EXPECT_EQ(b[at + i], 0) << "padding of row " << y;
    }
    return out;
}

Bitmap24 pattern(int width, int height) {
    Bitmap24 b(width, height);
    // Fills each byte with i*7 + i/5 cut to a byte, so neighbouring bytes and channels differ and
    // a shifted or swapped byte shows in a round trip.
    for (std::size_t i = 0; i < b.bytes().size(); ++i) b.bytes()[i] = static_cast<std::uint8_t>(i * 7 + i / 5);
    return b;
}

void setPixel(Bitmap24& b, int x, int y, std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
    std::uint8_t* p = b.row(y) + x * 3;
    p[0] = blue;
    p[1] = green;
    p[2] = red;
}

// At width 512 a row is 1536 bytes, already a multiple of four, so the file is 54 header bytes
// plus 393216 pixel bytes with no padding.
TEST(BmpWrite, HeaderOfTheComposite) {
    TempDir dir;
    writeBmp24(Bitmap24(512, 256), dir.file("map.bmp").string());
    const std::string b = readFile(dir.file("map.bmp"));
    ASSERT_EQ(b.size(), 54u + 512 * 256 * 3);
    EXPECT_EQ(b.substr(0, 2), "BM");
    struct Field {
        const char* name;
        std::size_t offset;
        int size;
        std::uint32_t value;
    };
    // Each field is read little-endian at its offset and compared with its expected value.
    // Resolutions and colour counts must be zero, and compression 0 means plain uncompressed
    // pixels.
    for (const Field& f : std::vector<Field>{
             {"file size", 2, 4, 54 + 512 * 256 * 3},
             {"reserved 1", 6, 2, 0},
             {"reserved 2", 8, 2, 0},
             {"offset of the pixels", 10, 4, 54},
             {"info header size", 14, 4, 40},
             {"width", 18, 4, 512},
             {"height", 22, 4, 256},
             {"planes", 26, 2, 1},
             {"bits per pixel", 28, 2, 24},
             {"compression", 30, 4, 0},
             {"image size", 34, 4, 512 * 256 * 3},
             {"horizontal resolution", 38, 4, 0},
             {"vertical resolution", 42, 4, 0},
             {"colours used", 46, 4, 0},
             {"colours important", 50, 4, 0},
         })
        EXPECT_EQ(le(b, f.offset, f.size), f.value) << f.name;
}

TEST(BmpWrite, BottomRowFirstInBlueGreenRed) {
    TempDir dir;
    Bitmap24 picture(512, 256);
    // Three corners get distinct channel values, so both the order of the rows and the order of
    // the bytes within a pixel show up in the file.
    setPixel(picture, 0, 0, 1, 2, 3);        // top-left
    setPixel(picture, 511, 255, 4, 5, 6);    // bottom-right
    setPixel(picture, 0, 255, 7, 8, 9);      // bottom-left
    writeBmp24(picture, dir.file("map.bmp").string());
    const std::string b = readFile(dir.file("map.bmp"));
    const std::size_t row = 512 * 3;
    // Byte 54 is the first pixel byte, and picture row 255 is stored first, so its left pixel sits
    // there with blue first.
    EXPECT_EQ(b.substr(54, 3), "\x07\x08\x09");                      // the file starts with the bottom row
    // 511*3 bytes into the first stored row lies the bottom-right pixel.
    EXPECT_EQ(b.substr(54 + 511 * 3, 3), "\x04\x05\x06");
    // 255 rows of 1536 bytes past the header lies the last stored row, which is picture row 0.
    EXPECT_EQ(b.substr(54 + 255 * row, 3), "\x01\x02\x03");           // the top row comes last
    EXPECT_THAT(readBmp24(b), samePicture(picture));
}

// The widths here give rows of 3, 6, 9, 15 and 300 bytes, which are padded to 4, 8, 12, 16 and
// 300.
class BmpWriteSize : public ::testing::TestWithParam<std::pair<int, int>> {};

// Other widths than the composite's need rows padded to four bytes.
TEST_P(BmpWriteSize, RoundTripsWithPaddedRows) {
    TempDir dir;
    const auto [width, height] = GetParam();
    const Bitmap24 picture = pattern(width, height);
    writeBmp24(picture, dir.file("p.bmp").string());
    const std::string b = readFile(dir.file("p.bmp"));
    // The same rounding as in readBmp24, done by division: width 3 gives (9+3)/4*4 = 12.
    const std::size_t padded = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    // The file size and image size fields must count the padding. For 3x2 they are 54 + 12*2 = 78
    // and 24.
    EXPECT_EQ(le(b, 2, 4), 54 + padded * height);
    EXPECT_EQ(le(b, 34, 4), padded * height);
    EXPECT_THAT(readBmp24(b), samePicture(picture));
}

// The 0x0 case leaves no pixel bytes, so the file is the header alone.
INSTANTIATE_TEST_SUITE_P(Sizes, BmpWriteSize,
                         ::testing::Values(std::pair{1, 1}, std::pair{2, 3}, std::pair{3, 2}, std::pair{5, 4},
                                           std::pair{100, 50}, std::pair{0, 0}));

TEST(BmpWrite, ReplacesALargerFileWithExactlyTheNewBytes) {
    TempDir dir;
    const auto path = dir.file("map.bmp");
    // A 2,000,000-byte file is already at the path, so a write that left an old tail would show in
    // the size.
    writeFile(path, std::string(2'000'000, 'x'));
    writeBmp24(Bitmap24(4, 2), path.string());
    const std::string b = readFile(path);
    // Width 4 needs no padding: 54 header bytes plus two rows of 12 bytes.
    EXPECT_EQ(b.size(), 54u + 2 * 12);
    EXPECT_THAT(readBmp24(b), samePicture(Bitmap24(4, 2)));
}

// Runs writeBmp24 and returns the text of the Failure it throws, or a marker text if it succeeds,
// so that a test compares a single string. Any other exception passes through.
std::string failureText(const Bitmap24& picture, const std::string& path) {
    try {
        writeBmp24(picture, path);
    } catch (const Failure& f) {
        return f.what();
    }
    return "(no failure)";
}

TEST(BmpWrite, FileThatCannotBeCreated) {
    TempDir dir;
    writeFile(dir.file("plain"), "not a folder");
    // Three paths that cannot be created as a file: one under an ordinary file, one in a folder
    // that does not exist, and the temporary folder itself.
    for (const std::string& path : {dir.file("plain").string() + "/map.bmp", dir.file("missing/map.bmp").string(),
                                   dir.path().string()})
        EXPECT_EQ(failureText(Bitmap24(512, 256), path),
                  inSystemCodePage("ファイル ") + path + inSystemCodePage(" を作成できません"));
}

TEST(BmpWrite, DiskFullFromTheStart) {
    // Writes to /dev/full fail from the first byte. Where that device is absent or not writable,
    // the test is skipped.
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(failureText(Bitmap24(512, 256), "/dev/full"), inSystemCodePage("ストリームへの書き込みエラー"));
}

#ifndef _WIN32  // a file size limit in a child process needs POSIX
// A file size limit makes the disk "full" part-way: the first write is cut
// short and the next one fails. What was written must stay.
TEST(BmpWrite, DiskFullPartWayKeepsWhatWasWritten) {
    TempDir dir;
    const auto path = dir.file("map.bmp");
    const Bitmap24 picture = pattern(512, 256);
    // 100,000 bytes is far short of the 54 + 393216 bytes of the whole file, so the limit falls
    // inside the pixel rows.
    constexpr rlim_t kLimit = 100'000;
    // In a child process, so that the limit stays there.
    auto writeUnderLimit = [&] {
        // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the
        // process, so writeBmp24 gets to report it.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kLimit, kLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const bool asExpected = failureText(picture, path.string()) == inSystemCodePage("ストリームへの書き込みエラー");
        // _Exit ends the child at once, without destructors or atexit handlers. The exit code
        // carries whether the failure text matched.
        std::_Exit(asExpected ? 0 : 1);
    };
    // EXPECT_EXIT runs the lambda in a child process, so the size limit and the ignored signal
    // never reach the test process.
    EXPECT_EXIT(writeUnderLimit(), ::testing::ExitedWithCode(0), "");
    TempDir whole;
    // The same picture written without a limit serves as the reference for what should have
    // reached the file.
    writeBmp24(picture, whole.file("map.bmp").string());
    // The limited file must equal the first 100,000 bytes of the whole one: what was written
    // before the failure stays, byte for byte.
    EXPECT_EQ(readFile(path), readFile(whole.file("map.bmp")).substr(0, kLimit));
}
#endif

}  // namespace
}  // namespace vimbrel::test
