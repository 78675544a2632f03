#pragma once

// GIF fixtures made in memory, for every test area that needs map images.
//
//   GifRecipe recipe = singleFrameGif(512, 256, distinctTable(256), noiseIndices(512, 256, 256));
//   BuiltGif gif = buildGif(recipe);          // giflib's own encoder writes the bytes
//   writeFile(dir.file("data.gif"), gif.bytes);
//   Bitmap24 want = expectedPicture(recipe);  // what a decoder must make of them
//
// Damaged files start from a built one: `gif.bytes.substr(0, n)` cuts it, and
// `gif.layout` says where each part lies, so a test can cut inside the pixel data
// of frame 0 (between layout.frames[0].firstSubBlock and dataEnd) or inside the
// header (below layout.firstRecord), or overwrite one byte. withoutColorTables()
// and ByteWriter cover what giflib's encoder refuses to write.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/bitmap.h"

namespace vimbrel::test {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// A GIF colour table: 2, 4, 8, ..., 256 entries (buildGif refuses other sizes);
// empty means "no table".
using ColorTable = std::vector<Rgb>;

struct GifFrameRecipe {
    int left = 0, top = 0;
    int width = 0, height = 0;
    // width * height colour indices, top row first (buildGif does the interlace
    // reordering itself). Indices beyond the table are allowed up to the LZW code
    // size giflib picks: the table's bit count, at least 2 (so 0..3 for a
    // 2-entry table).
    std::vector<std::uint8_t> indices;
    ColorTable localTable;                 // empty: the frame uses the global table
    bool interlaced = false;
    std::optional<int> transparentIndex;   // written in a graphic control extension
    int delayCentiseconds = 0;             // also in that extension (written when non-zero)
};

struct GifRecipe {
    int screenWidth = 0, screenHeight = 0;  // the logical screen (bytes 6 and 8)
    ColorTable globalTable;                 // empty: none
    int backgroundIndex = 0;
    bool loopExtension = false;             // NETSCAPE2.0 block before the first frame
    std::string comment;                    // comment block before the first frame if not empty
    std::vector<GifFrameRecipe> frames;     // none: the file is header + trailer only
};

// Byte offsets into BuiltGif::bytes.
struct GifLayout {
    std::size_t globalTable = 0;   // 13; the table is 3 * size bytes long (if any)
    std::size_t firstRecord = 0;   // the first extension or image descriptor, or the trailer
    struct Frame {
        std::size_t extensions = 0;     // this frame's own extension blocks (== descriptor if none)
        std::size_t descriptor = 0;     // the ',' that opens the image descriptor
        std::size_t localTable = 0;     // descriptor + 10 (3 * size bytes, if any)
        std::size_t lzwCodeSize = 0;    // the LZW minimum code size byte
        std::size_t firstSubBlock = 0;  // lzwCodeSize + 1: length byte of the first data sub-block
        std::size_t dataEnd = 0;        // just past the 0 that ends the data sub-blocks
    };
    std::vector<Frame> frames;
    std::size_t trailer = 0;       // the ';' (the last byte)
};

struct BuiltGif {
    std::string bytes;
    GifLayout layout;
    std::span<const std::uint8_t> span() const {
        return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    }
};

// Encodes `recipe` with giflib (EGifOpen on a memory sink). Throws
// std::invalid_argument for recipes giflib cannot write faithfully (a table size
// that is no power of two, indices.size() != width * height, an index the code
// size cannot hold, a frame without any table: use withoutColorTables for that).
BuiltGif buildGif(const GifRecipe& recipe);

// The picture a decoder must make of `recipe`: the logical screen's size; the
// first frame's exact table colours; a frame of the screen's own size fills it
// whatever its offsets; any other frame is painted at its offsets on white,
// clipped to the screen; indices beyond the table come out white; no frame: 0 x 0.
Bitmap24 expectedPicture(const GifRecipe& recipe);

// One frame covering the whole screen, with its colours in the global table.
GifRecipe singleFrameGif(int width, int height, ColorTable globalTable, std::vector<std::uint8_t> indices);

// `count` colours (a power of two, 2..256) that differ from one another in every
// channel; none is white, so a decoded pixel never looks like an undecoded one.
ColorTable distinctTable(int count);
// Pseudo-random indices below `colours`; LZW cannot shrink them much, so a cut
// at a given share of the data lands at about that share of the rows.
std::vector<std::uint8_t> noiseIndices(int width, int height, int colours, unsigned variant = 1);

// Takes the global table and the local tables of all frames out of a built
// file (clearing their flags), so that no frame has any colour table.
std::string withoutColorTables(const BuiltGif& gif);

// For hand-assembled bytes: appends little-endian fields and raw bytes.
class ByteWriter {
public:
    ByteWriter& u8(unsigned v);
    ByteWriter& u16(unsigned v);  // little-endian
    ByteWriter& text(const std::string& s);
    ByteWriter& raw(const std::string& bytes);
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

}  // namespace vimbrel::test
