/*
 * Builds GIF files in memory through giflib from a recipe. Alongside the bytes it records where
 * each part starts, so tests can damage or cut a chosen record. Bad recipes are rejected with
 * invalid_argument before giflib sees them. expectedPicture gives the picture a decoder should
 * show for the first frame. The rest helps to write recipes and raw bytes: colour tables,
 * repeatable noise, the same file with its colour tables cut out, and a little-endian byte writer.
 */
#include "gif_builder.h"

#include <gif_lib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "tests/support/testdata/giflib_memory.h"

namespace vimbrel::test {
namespace {

struct MapCloser {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using MapPtr = std::unique_ptr<ColorMapObject, MapCloser>;

// The close result is ignored. This runs only when building stops early on an exception.
struct EncoderCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        EGifCloseFile(gif, &error);
    }
};
using EncoderPtr = std::unique_ptr<GifFileType, EncoderCloser>;

// 2, 4, ..., 256. Both 1 and 24 are refused.
bool powerOfTwoTableSize(std::size_t n) { return n >= 2 && n <= 256 && (n & (n - 1)) == 0; }

MapPtr makeMap(const ColorTable& table) {
    // A null map means "no table" to giflib.
    if (table.empty()) return nullptr;
    if (!powerOfTwoTableSize(table.size()))
        throw std::invalid_argument("GIF colour table size must be a power of two from 2 to 256");
    std::vector<GifColorType> colours;
    for (const Rgb& c : table) colours.push_back({c.r, c.g, c.b});
    MapPtr map(GifMakeMapObject(static_cast<int>(colours.size()), colours.data()));
    if (!map) throw std::runtime_error("GifMakeMapObject failed");
    return map;
}

void check(int rc, GifFileType* gif, const char* what) {
    if (rc == GIF_ERROR) {
        const char* detail = GifErrorString(gif->Error);
        throw std::invalid_argument(std::string("giflib refused ") + what + ": " + (detail ? detail : "?"));
    }
}

// The GIF interlace passes. A height of 10 is stored as rows 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
std::vector<int> storedRowOrder(int height, bool interlaced) {
    std::vector<int> order;
    if (!interlaced) {
        for (int y = 0; y < height; ++y) order.push_back(y);
        return order;
    }
    const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < height; y += step[pass]) order.push_back(y);
    return order;
}

// A set bit 7 means a table of 2^(n+1) colours, 3 bytes each, where n is the low three bits. 0x82
// gives 3 << 3 = 24 bytes.
std::size_t tableBytes(unsigned packed) { return (packed & 0x80) ? 3u << ((packed & 7) + 1) : 0; }

}  // namespace

BuiltGif buildGif(const GifRecipe& recipe) {
    BuiltGif out;
    int error = 0;
    // giflib hands every byte it writes to appendToString with out.bytes as its user data. The
    // layout offsets below are read from out.bytes.size() for that reason.
    EncoderPtr gif(EGifOpen(&out.bytes, appendToString, &error));
    if (!gif) throw std::runtime_error("EGifOpen failed");

    bool extensions = recipe.loopExtension || !recipe.comment.empty();
    for (const GifFrameRecipe& f : recipe.frames) extensions |= f.transparentIndex || f.delayCentiseconds;
    // Any extension makes giflib mark the file as GIF89a.
    if (extensions) EGifSetGifVersion(gif.get(), true);

    MapPtr global = makeMap(recipe.globalTable);
    check(EGifPutScreenDesc(gif.get(), recipe.screenWidth, recipe.screenHeight, 8, recipe.backgroundIndex,
                            global.get()),
          gif.get(), "the screen descriptor");
    // 6 bytes of signature plus the 7-byte logical screen descriptor put the global table at
    // offset 13.
    out.layout.globalTable = 13;
    out.layout.firstRecord = out.bytes.size();

    if (recipe.loopExtension) {
        const GifByteType loop[] = {1, 0, 0};
        check(EGifPutExtensionLeader(gif.get(), APPLICATION_EXT_FUNC_CODE), gif.get(), "an extension");
        check(EGifPutExtensionBlock(gif.get(), 11, "NETSCAPE2.0"), gif.get(), "an extension");
        // Sub-block 1 with a loop count of 0, little-endian.
        check(EGifPutExtensionBlock(gif.get(), 3, loop), gif.get(), "an extension");
        check(EGifPutExtensionTrailer(gif.get()), gif.get(), "an extension");
    }
    if (!recipe.comment.empty()) check(EGifPutComment(gif.get(), recipe.comment.c_str()), gif.get(), "a comment");

    for (const GifFrameRecipe& f : recipe.frames) {
        if (f.width < 0 || f.height < 0 || f.indices.size() != static_cast<std::size_t>(f.width) * f.height)
            throw std::invalid_argument("GIF frame indices must be width * height");
        if (f.localTable.empty() && recipe.globalTable.empty())
            throw std::invalid_argument("GIF frame without any colour table: use withoutColorTables");
        // giflib would silently mask indices to its code size.
        const std::size_t tableSize = f.localTable.empty() ? recipe.globalTable.size() : f.localTable.size();
        // At least 4, since the smallest LZW code size still has room for indices 0 to 3. A
        // 2-colour table thus accepts 3, while a 16-colour table refuses 16.
        const unsigned limit = std::max<unsigned>(4, static_cast<unsigned>(tableSize));
        if (std::any_of(f.indices.begin(), f.indices.end(), [&](std::uint8_t i) { return i >= limit; }))
            throw std::invalid_argument("GIF frame index beyond what its LZW code size can hold");
        GifLayout::Frame at;
        // When the frame has no control block this equals `descriptor`.
        at.extensions = out.bytes.size();
        if (f.transparentIndex || f.delayCentiseconds) {
            GraphicsControlBlock gcb{};
            gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
            gcb.DelayTime = f.delayCentiseconds;
            gcb.TransparentColor = f.transparentIndex.value_or(NO_TRANSPARENT_COLOR);
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            check(EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, 4, ext), gif.get(), "a graphic control block");
        }
        at.descriptor = out.bytes.size();
        // The image descriptor is 10 bytes, so a local table starts right after it.
        at.localTable = at.descriptor + 10;
        // 3 bytes per colour. With no local table this equals `localTable`.
        at.lzwCodeSize = at.localTable + 3 * f.localTable.size();
        at.firstSubBlock = at.lzwCodeSize + 1;
        MapPtr local = makeMap(f.localTable);
        check(EGifPutImageDesc(gif.get(), f.left, f.top, f.width, f.height, f.interlaced, local.get()), gif.get(),
              "an image descriptor");
        std::vector<GifPixelType> line(static_cast<std::size_t>(f.width));
        // EGifPutLine writes rows in the order it is given, so an interlaced frame is fed in
        // stored order.
        for (int y : storedRowOrder(f.height, f.interlaced)) {
            // A zero-width frame writes no pixel rows.
            if (f.width == 0) break;
            std::copy_n(f.indices.begin() + static_cast<std::ptrdiff_t>(y) * f.width, f.width, line.begin());
            check(EGifPutLine(gif.get(), line.data(), f.width), gif.get(), "a pixel row");
        }
        at.dataEnd = out.bytes.size();
        out.layout.frames.push_back(at);
    }

    // The trailer byte is written by the close below, at this offset.
    out.layout.trailer = out.bytes.size();
    // Released first, so that closing happens once and its failure can throw.
    GifFileType* raw = gif.release();
    if (EGifCloseFile(raw, &error) == GIF_ERROR) throw std::runtime_error("EGifCloseFile failed");
    return out;
}

Bitmap24 expectedPicture(const GifRecipe& recipe) {
    if (recipe.frames.empty()) return Bitmap24();
    // Only the first frame is drawn.
    Bitmap24 picture(recipe.screenWidth, recipe.screenHeight);
    const GifFrameRecipe& f = recipe.frames.front();
    const ColorTable& table = f.localTable.empty() ? recipe.globalTable : f.localTable;
    const bool fills = f.width == recipe.screenWidth && f.height == recipe.screenHeight;
    for (int fy = 0; fy < f.height; ++fy) {
        for (int fx = 0; fx < f.width; ++fx) {
            // A frame as large as the screen is drawn at (0, 0) whatever its left and top.
            // Otherwise it is offset, and pixels past the right or bottom edge are skipped.
            const int x = fills ? fx : f.left + fx;
            const int y = fills ? fy : f.top + fy;
            if (x >= recipe.screenWidth || y >= recipe.screenHeight) continue;
            const std::uint8_t index = f.indices[static_cast<std::size_t>(fy) * f.width + fx];
            // An index beyond the table is drawn white.
            const Rgb c = index < table.size() ? table[index] : Rgb{255, 255, 255};
            std::uint8_t* p = picture.row(y) + static_cast<std::size_t>(x) * 3;
            // Bitmap24 keeps blue, green, red in that order.
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
        }
    }
    return picture;
}

GifRecipe singleFrameGif(int width, int height, ColorTable globalTable, std::vector<std::uint8_t> indices) {
    GifRecipe recipe;
    recipe.screenWidth = width;
    recipe.screenHeight = height;
    recipe.globalTable = std::move(globalTable);
    GifFrameRecipe frame;
    frame.width = width;
    frame.height = height;
    frame.indices = std::move(indices);
    recipe.frames.push_back(std::move(frame));
    return recipe;
}

ColorTable distinctTable(int count) {
    if (!powerOfTwoTableSize(static_cast<std::size_t>(count)))
        throw std::invalid_argument("GIF colour table size must be a power of two from 2 to 256");
    ColorTable table;
    for (int i = 0; i < count; ++i)
        table.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                         static_cast<std::uint8_t>((i * 101 + 7) & 255)});
    return table;
}

std::vector<std::uint8_t> noiseIndices(int width, int height, int colours, unsigned variant) {
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) * height);
    // A fixed sequence seeded from `variant`, so the same arguments always give the same indices.
    // `colours` must be above 0 for the modulo.
    std::uint32_t state = variant * 2654435761u + 1;
    for (auto& i : indices) {
        state = state * 1664525u + 1013904223u;
        i = static_cast<std::uint8_t>((state >> 16) % static_cast<unsigned>(colours));
    }
    return indices;
}

std::string withoutColorTables(const BuiltGif& gif) {
    std::string b = gif.bytes;
    // Back to front, so that earlier offsets stay valid.
    for (auto it = gif.layout.frames.rbegin(); it != gif.layout.frames.rend(); ++it) {
        // The packed byte is the last of the 10-byte image descriptor.
        const std::size_t packedAt = it->descriptor + 9;
        const unsigned packed = static_cast<std::uint8_t>(b[packedAt]);
        b.erase(it->localTable, tableBytes(packed));
        // Clears the table flag and the size bits. The interlace and sort bits stay.
        b[packedAt] = static_cast<char>(packed & ~0x87u);
    }
    // Offset 10 is the packed byte of the screen descriptor: 6 bytes of signature, then 2 each for
    // width and height.
    const unsigned packed = static_cast<std::uint8_t>(b[10]);
    b.erase(gif.layout.globalTable, tableBytes(packed));
    // Only the table flag is cleared. The colour resolution and size bits stay as written.
    b[10] = static_cast<char>(packed & ~0x80u);
    return b;
}

ByteWriter& ByteWriter::u8(unsigned v) {
    // Only the low 8 bits are kept.
    bytes_.push_back(static_cast<char>(v & 0xff));
    return *this;
}

// Low byte first: u16(0x1234) writes 0x34 then 0x12.
ByteWriter& ByteWriter::u16(unsigned v) { return u8(v).u8(v >> 8); }

ByteWriter& ByteWriter::text(const std::string& s) { return raw(s); }

ByteWriter& ByteWriter::raw(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
}

}  // namespace vimbrel::test
