/*
 * Tests decodeGifBytes and decodeGifFile with GIFs that buildGif makes in memory from a GifRecipe
 * of screen size, global table and frames. Picture cases compare the result with expectedPicture
 * of the same recipe, and one hand-checked picture comes first. Failure cases cut or patch a built
 * file at offsets taken from its layout and look for one word in the Failure text. Faults in the
 * pixel data must instead keep the rows decoded so far, which rowsKept counts in stored order.
 * giflib sample files, read only when present, check a length byte in place of the terminator.
 */
#include "platform/gif_decode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "tests/support/testdata/gif_builder.h"
#include "tests/support/named_cases.h"
#include "tests/support/picture_match.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {
namespace {

// Builds a frame at the given offsets and size whose indices come from noiseIndices over the first
// colours indices. The variant value is passed on so that two frames can get different indices.
GifFrameRecipe frame(int left, int top, int width, int height, int colours = 256, unsigned variant = 1) {
    GifFrameRecipe f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    f.indices = noiseIndices(width, height, colours, variant);
    return f;
}

GifFrameRecipe interlaced(GifFrameRecipe f) {
    f.interlaced = true;
    return f;
}

GifRecipe screen(int width, int height, ColorTable global, std::vector<GifFrameRecipe> frames) {
    GifRecipe recipe;
    recipe.screenWidth = width;
    recipe.screenHeight = height;
    recipe.globalTable = std::move(global);
    recipe.frames = std::move(frames);
    return recipe;
}

// Passes the string's bytes to decodeGifBytes as a pointer to unsigned bytes plus a length.
Bitmap24 decode(const std::string& bytes) {
    return decodeGifBytes({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// True when every byte of row y is 255, the white that undrawn rows keep.
bool whiteRow(const Bitmap24& b, int y) {
    for (std::size_t i = 0; i < b.stride(); ++i)
        if (b.row(y)[i] != 255) return false;
    return true;
}

bool sameRow(const Bitmap24& a, const Bitmap24& b, int y) {
    return std::equal(a.row(y), a.row(y) + a.stride(), b.row(y));
}

// Lists row numbers in the order a GIF stores them. A plain frame goes top to bottom. An
// interlaced frame goes in four passes that start at rows 0, 4, 2, 1 with steps 8, 8, 4, 2, so
// height 5 gives 0, 4, 2, 1, 3.
std::vector<int> storedOrder(int height, bool interlaced) {
    std::vector<int> order;
    const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass)
        for (int y = interlaced ? start[pass] : 0; y < height; y += interlaced ? step[pass] : 1) order.push_back(y);
    return order;
}

// How many rows, in the order they are stored, came out exactly; every other
// row must be white.
int rowsKept(const Bitmap24& got, const Bitmap24& want, bool interlaced) {
    EXPECT_EQ(got.width(), want.width());
    EXPECT_EQ(got.height(), want.height());
    int kept = 0;
    // Once one row in stored order differs, cut stays set. Every later row then counts as lost and
    // must be all white.
    bool cut = false;
    for (int y : storedOrder(want.height(), interlaced)) {
        if (!cut && sameRow(got, want, y)) {
            ++kept;
            continue;
        }
        cut = true;
        EXPECT_TRUE(whiteRow(got, y)) << "row " << y << " is neither decoded nor white";
    }
    return kept;
}

// A hand-checked picture, so that the table below does not only trust expectedPicture.
TEST(GifDecode, PaintsASmallFrameOnWhiteAtItsOffsets) {
    // A 4x2 screen with a two-colour table and a 2x1 frame at column 1, row 1. The frame's indices
    // 1 then 0 paint green then red.
    GifRecipe recipe = screen(4, 2, {{255, 0, 0}, {0, 255, 0}}, {frame(1, 1, 2, 1)});
    recipe.frames[0].indices = {1, 0};
    Bitmap24 got = decode(buildGif(recipe).bytes);
    ASSERT_EQ(got.width(), 4);
    ASSERT_EQ(got.height(), 2);
    // Each pixel is written blue, green, red, so the table's red (255,0,0) comes out as 0,0,255.
    EXPECT_THAT(got, samePicture(pictureOf(4, 2, {
                         255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  // top row untouched
                         255, 255, 255, 0,   255, 0,   0,   0,   255, 255, 255, 255,  // green, red as blue-green-red
                     })));
}

struct PictureCase {
    std::string name;
    std::function<GifRecipe()> recipe;
};

class GifPicture : public ::testing::TestWithParam<PictureCase> {};

TEST_P(GifPicture, DecodesToTheExpectedPicture) {
    const GifRecipe recipe = GetParam().recipe();
    Bitmap24 got = decode(buildGif(recipe).bytes);
    // expectedPicture builds the reference from the same recipe, so each case checks the decoder
    // against that model.
    Bitmap24 want = expectedPicture(recipe);
    EXPECT_THAT(got, samePicture(want));
}

std::vector<PictureCase> pictureCases() {
    std::vector<PictureCase> cases = {
        {"FullFrame", [] { return screen(512, 256, distinctTable(256), {frame(0, 0, 512, 256)}); }},
        {"FullFrameOffsetsIgnored", [] { return screen(64, 32, distinctTable(256), {frame(9, 5, 64, 32)}); }},
        {"SmallerFrameAtOffsets", [] { return screen(40, 30, distinctTable(256), {frame(5, 3, 10, 8)}); }},
        {"FramePartlyOutsideScreen", [] { return screen(20, 10, distinctTable(256), {frame(10, 5, 15, 8)}); }},
        {"FrameWiderAndTallerThanScreen", [] { return screen(20, 10, distinctTable(256), {frame(0, 0, 30, 14)}); }},
        {"FrameClippedToOneColumn", [] { return screen(8, 8, distinctTable(16), {frame(7, 0, 3, 8, 16)}); }},
        {"FrameWhollyOutsideScreen", [] { return screen(20, 10, distinctTable(256), {frame(25, 2, 4, 4)}); }},
        {"FrameOfZeroWidth", [] { return screen(8, 8, distinctTable(4), {frame(1, 1, 0, 5)}); }},
        {"FrameOfZeroHeight", [] { return screen(8, 8, distinctTable(4), {frame(1, 1, 5, 0)}); }},
        {"ScreenOfZeroSize", [] { return screen(0, 0, distinctTable(4), {frame(0, 0, 4, 4, 4)}); }},
        {"ScreenOfZeroWidth", [] { return screen(0, 3, distinctTable(4), {frame(0, 0, 4, 3, 4)}); }},
        {"Interlaced", [] { return screen(37, 29, distinctTable(256), {interlaced(frame(0, 0, 37, 29))}); }},
        {"InterlacedSmallerFrameClipped",
         [] { return screen(30, 20, distinctTable(64), {interlaced(frame(4, 6, 20, 19, 64))}); }},
        {"LocalTableWinsOverGlobal",
         [] {
             GifRecipe s = screen(16, 8, distinctTable(256), {frame(0, 0, 16, 8, 16)});
             const ColorTable all = distinctTable(256);
             // The local table is 16 colours taken from the reversed global table starting 100
             // from its end, so none of them sits at its own index in the global table.
             s.frames[0].localTable.assign(all.rbegin() + 100, all.rbegin() + 116);
             return s;
         }},
        {"LocalTableWithoutGlobal",
         [] {
             // There is no global table at all; the frame's local table of 8 colours is the only
             // one.
             GifRecipe s = screen(16, 8, {}, {frame(2, 1, 10, 5, 8)});
             s.frames[0].localTable = distinctTable(8);
             return s;
         }},
        {"TransparentIndexShowsItsColour",
         [] {
             GifRecipe s = screen(16, 8, distinctTable(4), {frame(0, 0, 16, 8, 4)});
             // Index 2 is marked transparent, yet the case still expects its table colour, not
             // white.
             s.frames[0].transparentIndex = 2;
             return s;
         }},
        {"BackgroundColourNotUsed",
         [] {
             GifRecipe s = screen(16, 8, distinctTable(16), {frame(4, 2, 6, 3, 16)});
             // A background index is set, yet the screen outside the 6x3 frame must stay white.
             s.backgroundIndex = 5;
             return s;
         }},
        {"OnlyTheFirstFrameCounts",
         [] {
             // The second frame covers the whole screen with its own table and other indices, and
             // none of it may show.
             GifRecipe s = screen(24, 12, distinctTable(256), {frame(3, 2, 10, 6), frame(0, 0, 24, 12, 4, 7)});
             s.loopExtension = true;
             s.comment = "two frames";
             s.frames[0].delayCentiseconds = 50;
             s.frames[1].delayCentiseconds = 50;
             s.frames[1].localTable = distinctTable(4);
             return s;
         }},
        // A 2-entry table still gets code size 2, so indices 2 and 3 lie beyond it.
        {"IndexBeyondGlobalTable", [] { return screen(16, 4, distinctTable(2), {frame(0, 0, 16, 4, 4)}); }},
        {"IndexBeyondLocalTableNotTakenFromGlobal",
         [] {
             GifRecipe s = screen(16, 4, distinctTable(256), {frame(0, 0, 16, 4, 4)});
             s.frames[0].localTable = distinctTable(2);
             return s;
         }},
        {"Map1024x512", [] { return screen(1024, 512, distinctTable(256), {frame(0, 0, 1024, 512)}); }},
        // Tables of up to 16 colours are looked up 16 pixels at a time; these
        // cover whole runs, a ragged end, a frame at an offset, and runs that
        // mix indices below and above 16.
        {"Map512x256With16Colours", [] { return screen(512, 256, distinctTable(16), {frame(0, 0, 512, 256, 16)}); }},
        {"SixteenColourFrameOfOddWidthAtOffsets",
         [] { return screen(64, 20, distinctTable(16), {frame(5, 3, 37, 11, 16)}); }},
        {"IndicesAboveAndBelowSixteenMixed",
         [] { return screen(200, 12, distinctTable(256), {frame(0, 0, 200, 12, 24)}); }},
        {"IndexBeyondTwoColourTableInLongRuns", [] { return screen(96, 6, distinctTable(2), {frame(0, 0, 96, 6, 4)}); }},
        {"Map100x50", [] { return screen(100, 50, distinctTable(256), {frame(0, 0, 100, 50)}); }},
    };
    // Interlaced heights 1 to 7 cover cases where some of the four passes are empty; at height 1
    // only the first pass holds a row.
    for (int rows = 1; rows < 8; ++rows)
        cases.push_back({"InterlacedWith" + std::to_string(rows) + "Rows",
                         [rows] { return screen(9, rows, distinctTable(16), {interlaced(frame(0, 0, 9, rows, 16))}); }});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, GifPicture, ::testing::ValuesIn(pictureCases()),
                         CaseName());

TEST(GifDecode, IndexBeyondTheTableIsWhite) {
    GifRecipe recipe = screen(4, 1, {{1, 2, 3}, {4, 5, 6}}, {frame(0, 0, 4, 1)});
    recipe.frames[0].indices = {0, 3, 1, 2};
    // Indices 3 and 2 lie beyond the two-entry table and come out white. The entries in range
    // appear blue first, so {1,2,3} is stored as 3,2,1.
    EXPECT_THAT(decode(buildGif(recipe).bytes), samePicture(pictureOf(4, 1, {3, 2, 1, 255, 255, 255, 6, 5, 4, 255, 255, 255})));
}

TEST(GifDecode, NoImageBlockGivesAnEmptyBitmap) {
    // The screen and a comment are there but no image block, so the result is a 0x0 bitmap rather
    // than a white screen.
    GifRecipe recipe = screen(512, 256, distinctTable(4), {});
    recipe.comment = "no picture here";
    Bitmap24 got = decode(buildGif(recipe).bytes);
    EXPECT_EQ(got.width(), 0);
    EXPECT_EQ(got.height(), 0);

    // Nothing is allocated for a screen that is never drawn on.
    Bitmap24 huge = decode(buildGif(screen(65535, 65535, distinctTable(4), {})).bytes);
    EXPECT_TRUE(huge.empty());
}

// The file the failing cases start from: a comment, a local table and enough
// pixel data to span several sub-blocks.
BuiltGif structuredGif() {
    // A 16-colour frame with a local table, so that the layout has a local table offset to cut at.
    GifRecipe recipe = screen(32, 16, distinctTable(256), {frame(0, 0, 32, 16, 16)});
    recipe.comment = "fixture";
    recipe.frames[0].localTable = distinctTable(16);
    return buildGif(recipe);
}

struct BadFileCase {
    std::string name;
    std::function<std::string(const BuiltGif&)> bytes;
    std::string textHas;  // a word the failure text must hold
};

class GifLoadFails : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(GifLoadFails, WithAClearText) {
    // Each case makes its bytes from a freshly built fixture.
    const std::string bytes = GetParam().bytes(structuredGif());
    try {
        decode(bytes);
        // FAIL records a fatal failure and returns; it throws no Failure, so the catch below does
        // not swallow it.
        FAIL() << "load did not fail";
    } catch (const Failure& f) {
        // Only one word of the text is checked, so the rest of the message may change freely.
        EXPECT_NE(std::string(f.what()).find(GetParam().textHas), std::string::npos) << f.what();
    }
}

// Keeps the first at bytes, as if the file ended there.
std::string cut(const BuiltGif& g, std::size_t at) { return g.bytes.substr(0, at); }

// Replaces one byte; at must lie inside the file.
std::string patched(const BuiltGif& g, std::size_t at, char byte) {
    std::string b = g.bytes;
    b[at] = byte;
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GifLoadFails,
    ::testing::ValuesIn(std::vector<BadFileCase>{
        {"EmptyFile", [](const BuiltGif&) { return std::string(); }, "not a GIF"},
        {"HtmlErrorPage", [](const BuiltGif&) { return std::string("<html><body>404 Not Found</body></html>"); },
         "not a GIF"},
        {"WrongSignature", [](const BuiltGif& g) { return patched(g, 0, 'P'); }, "not a GIF"},
        {"CutInSignature", [](const BuiltGif& g) { return cut(g, 4); }, "not a GIF"},
        {"CutInScreenDescriptor", [](const BuiltGif& g) { return cut(g, 9); }, "header"},
        {"CutInGlobalTable", [](const BuiltGif& g) { return cut(g, g.layout.globalTable + 100); }, "header"},
        {"CutAfterHeader", [](const BuiltGif& g) { return cut(g, g.layout.firstRecord); }, "cut short"},
        {"CutInExtension", [](const BuiltGif& g) { return cut(g, g.layout.firstRecord + 5); }, "extension"},
        {"CutInImageDescriptor", [](const BuiltGif& g) { return cut(g, g.layout.frames[0].descriptor + 5); },
         "descriptor"},
        {"CutInLocalTable", [](const BuiltGif& g) { return cut(g, g.layout.frames[0].localTable + 10); },
         "descriptor"},
        {"CutBeforeLzwCodeSize", [](const BuiltGif& g) { return cut(g, g.layout.frames[0].lzwCodeSize); },
         "descriptor"},
        {"UnknownRecord", [](const BuiltGif& g) { return patched(g, g.layout.firstRecord, 'x'); }, "damaged"},
        {"LzwCodeSizeTooLarge", [](const BuiltGif& g) { return patched(g, g.layout.frames[0].lzwCodeSize, 12); },
         "descriptor"},
        {"NoColourTable", [](const BuiltGif& g) { return withoutColorTables(g); }, "colour table"},
        {"HugeScreen",
         [](const BuiltGif& g) {
             std::string b = g.bytes;
             // Bytes 6 to 9 hold the screen width and height, two little-endian bytes each. All
             // ones make 65535x65535, which must be refused since the file has a frame to draw.
             b.replace(6, 4, "\xff\xff\xff\xff");
             return b;
         },
         "too large"},
    }),
    CaseName());

// Cut or damaged pixel data keeps the rows decoded before the fault.
struct PixelFaultCase {
    std::string name;
    bool interlaced;
    std::function<std::string(const BuiltGif&)> bytes;
    // How many of the 64 rows must come out, in stored order: none, some but not all, or all.
    enum Kept { None, Some, All } kept;
};

class GifPixelFault : public ::testing::TestWithParam<PixelFaultCase> {};

TEST_P(GifPixelFault, KeepsTheRowsDecodedSoFar) {
    const auto& c = GetParam();
    // A 64x64 frame with up to 256 colours makes pixel data that spans many sub-blocks, so cuts at
    // a quarter, a half and nine tenths fall among the codes.
    GifRecipe recipe = screen(64, 64, distinctTable(256), {frame(0, 0, 64, 64)});
    recipe.frames[0].interlaced = c.interlaced;
    const BuiltGif gif = buildGif(recipe);
    Bitmap24 got = decode(c.bytes(gif));
    const int kept = rowsKept(got, expectedPicture(recipe), c.interlaced);
    switch (c.kept) {
    case PixelFaultCase::None: EXPECT_EQ(kept, 0); break;
    case PixelFaultCase::Some:
        EXPECT_GT(kept, 0);
        EXPECT_LT(kept, 64);
        break;
    case PixelFaultCase::All: EXPECT_EQ(kept, 64); break;
    }
}

// Returns the offset a given share of the way from the first sub-block to dataEnd; 0.5 of a
// 4000-byte stretch is 2000 bytes in.
std::size_t intoData(const BuiltGif& g, double share) {
    const auto& f = g.layout.frames[0];
    return f.firstSubBlock + static_cast<std::size_t>((f.dataEnd - f.firstSubBlock) * share);
}

std::vector<PixelFaultCase> pixelFaultCases() {
    std::vector<PixelFaultCase> cases;
    // Each fault is made both plain and interlaced. The empty sub-block case puts a zero at
    // firstSubBlock + 512, the length byte of the third sub-block when every sub-block holds one
    // length byte and 255 data bytes.
    for (bool il : {false, true}) {
        const std::string p = il ? "Interlaced" : "";
        // Cutting at the first sub-block leaves the descriptor and the code size but no codes, so
        // no row may come out.
        cases.push_back({p + "CutBeforeAnyData", il, [](const BuiltGif& g) { return cut(g, g.layout.frames[0].firstSubBlock); },
                         PixelFaultCase::None});
        cases.push_back({p + "CutAtAQuarter", il, [](const BuiltGif& g) { return cut(g, intoData(g, 0.25)); },
                         PixelFaultCase::Some});
        cases.push_back({p + "CutHalfway", il, [](const BuiltGif& g) { return cut(g, intoData(g, 0.5)); },
                         PixelFaultCase::Some});
        cases.push_back({p + "CutNearTheEnd", il, [](const BuiltGif& g) { return cut(g, intoData(g, 0.9)); },
                         PixelFaultCase::Some});
        // Every pixel code is there; only the closing empty sub-block is missing.
        cases.push_back({p + "CutBeforeDataTerminator", il,
                         [](const BuiltGif& g) { return cut(g, g.layout.frames[0].dataEnd - 1); }, PixelFaultCase::All});
        // The file ends where the terminator should be, in a sub-block it
        // announces: every pixel code still lies in whole sub-blocks.
        cases.push_back({p + "TerminatorReplacedByALengthByte", il,
                         [](const BuiltGif& g) { return cut(g, g.layout.frames[0].dataEnd - 1) + '\x2a'; },
                         PixelFaultCase::All});
        // After all the codes, the file announces a sub-block of 16 bytes and ends two bytes into
        // it.
        cases.push_back({p + "CutInASubBlockAfterTheLastCode", il,
                         [](const BuiltGif& g) { return cut(g, g.layout.frames[0].dataEnd - 1) + "\x10\x01\x02"; },
                         PixelFaultCase::All});
        // Only the trailer is missing; the pixel data and its terminator are whole.
        cases.push_back({p + "CutBeforeTrailer", il, [](const BuiltGif& g) { return cut(g, g.layout.frames[0].dataEnd); },
                         PixelFaultCase::All});
        // An empty sub-block amid the codes: giflib calls that a defect.
        cases.push_back({p + "EmptySubBlockInData", il,
                         [](const BuiltGif& g) { return patched(g, g.layout.frames[0].firstSubBlock + 2 * 256, 0); },
                         PixelFaultCase::Some});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, GifPixelFault, ::testing::ValuesIn(pixelFaultCases()),
                         CaseName());

// giflib's own pictures, where this machine has them (never copied into the
// tree): with the block terminator replaced by a length byte that the file
// ends after, every row still comes out as from the whole file.
class PeerGif : public ::testing::TestWithParam<std::string> {};

TEST_P(PeerGif, LengthByteInPlaceOfTheTerminatorKeepsEveryRow) {
    // A non-empty VIMBREL_PEER_GIFS overrides the folder the build names as the default.
    const char* folder = std::getenv("VIMBREL_PEER_GIFS");
    const std::filesystem::path path =
        std::filesystem::path(folder && *folder ? folder : VIMBREL_PEER_GIFS_DEFAULT) / (GetParam() + ".gif");
    std::ifstream in(path, std::ios::binary);
    if (!in) GTEST_SKIP() << "skipped: " << path << " is not on this machine (set VIMBREL_PEER_GIFS)";
    const std::string whole{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // These end in the data's terminator, then the trailer.
    ASSERT_GE(whole.size(), 3u);
    // The last two bytes must be the zero terminator and the ';' trailer. They are replaced by a
    // single length byte 0x2a that the file then ends after.
    ASSERT_EQ(whole.substr(whole.size() - 2), std::string("\0;", 2));
    const std::string lengthAtTheEnd = whole.substr(0, whole.size() - 2) + '\x2a';
    const Bitmap24 want = decode(whole);
    ASSERT_FALSE(want.empty());
    // The whole file's bottom row must not be white, so a decode that lost its last rows cannot
    // pass by matching white.
    EXPECT_FALSE(whiteRow(want, want.height() - 1));
    EXPECT_THAT(decode(lengthAtTheEnd), samePicture(want));
}

INSTANTIATE_TEST_SUITE_P(Giflib, PeerGif, ::testing::Values("giflib.treescap", "giflib.treescap-interlaced"),
                         [](const auto& info) {
                             // The name keeps what follows the dot and drops the hyphens, since
                             // gtest parameter names take only letters, digits and underscores.
                             std::string name = info.param.substr(info.param.find('.') + 1);
                             std::erase(name, '-');
                             return name;
                         });

TEST(GifDecodeFile, ReadsTheSamePictureAsFromMemory) {
    TempDir dir;
    const BuiltGif gif = buildGif(screen(100, 50, distinctTable(256), {frame(0, 0, 100, 50)}));
    writeFile(dir.file("data.gif"), gif.bytes);
    // The file must decode to exactly the picture that the same bytes give from memory.
    EXPECT_THAT(decodeGifFile(dir.file("data.gif").string()), samePicture(decodeGifBytes(gif.span())));
}

TEST(GifDecodeFile, FailsForAMissingFileOrAFolder) {
    TempDir dir;
    // A path to nothing and a path to a folder both throw Failure.
    EXPECT_THROW(decodeGifFile(dir.file("data.gif").string()), Failure);
    EXPECT_THROW(decodeGifFile(dir.path().string()), Failure);
}

}  // namespace
}  // namespace vimbrel::test
