/*
 * Decodes one-frame GIF bytes for tests: decodeGifPlainly reads the header, screen descriptor,
 * global table and extensions through a ByteReader, then passes the frame's joined sub-blocks to
 * decodeLzw, which pulls variable-width codes from a CodeReader and rebuilds pixels from a
 * prefix-linked table. Any departure from the strict layout throws Failure naming the part being
 * read.
 */
#include "tests/support/gif_plain_decode.h"

#include <array>
#include <string>

#include "platform/failure.h"

namespace vimbrel::test {

namespace {

class ByteReader {
public:
    explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}

    std::uint8_t byte(const char* what) {
        if (pos_ >= bytes_.size()) throw Failure(std::string("GIF cut short in ") + what);
        return static_cast<std::uint8_t>(bytes_[pos_++]);
    }
    int word(const char* what) {
        // Read in its own statement because the operands of | are unsequenced; bytes 0x40 0x01
        // give 0x140, 320.
        const int low = byte(what);
        return low | byte(what) << 8;
    }
    std::string_view take(std::size_t n, const char* what) {
        // pos_ never exceeds the size, so this subtraction cannot wrap.
        if (bytes_.size() - pos_ < n) throw Failure(std::string("GIF cut short in ") + what);
        std::string_view s = bytes_.substr(pos_, n);
        pos_ += n;
        return s;
    }
    bool atEnd() const { return pos_ == bytes_.size(); }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

ColorTable readTable(ByteReader& in, int flags) {
    // The low three flag bits n give 2 << n entries: n = 2 gives 8 entries, 24 bytes.
    ColorTable table(std::size_t{2} << (flags & 7));
    for (Rgb& c : table) {
        c.r = in.byte("a colour table");
        c.g = in.byte("a colour table");
        c.b = in.byte("a colour table");
    }
    return table;
}

// The data sub-blocks joined, up to and including the empty block.
std::string readSubBlocks(ByteReader& in) {
    std::string data;
    for (;;) {
        const std::uint8_t n = in.byte("the data sub-blocks");
        // The empty block is consumed, leaving the reader on the next introducer.
        if (n == 0) return data;
        data += in.take(n, "a data sub-block");
    }
}

// LSB-first codes of a given width.
class CodeReader {
public:
    explicit CodeReader(std::string_view data) : data_(data) {}

    int read(int width) {
        int code = 0;
        // A 3-bit code starting at bit 6 takes bits 6 and 7 of byte 0 as its low bits, then bit 0
        // of byte 1.
        for (int i = 0; i < width; ++i, ++bit_) {
            if (bit_ / 8 >= data_.size()) throw Failure("GIF pixel data ends without the end code");
            code |= (static_cast<std::uint8_t>(data_[bit_ / 8]) >> (bit_ % 8) & 1) << i;
        }
        return code;
    }

    // Only zero bits fill up the last byte, and no byte follows it.
    bool restIsPadding() const {
        // With bit_ 13 and two bytes, (13 + 7) / 8 = 2 passes and byte 1's top three bits must be
        // zero; a third byte fails.
        if ((bit_ + 7) / 8 != data_.size()) return false;
        if (bit_ % 8 == 0) return true;
        return (static_cast<std::uint8_t>(data_.back()) >> (bit_ % 8)) == 0;
    }

private:
    std::string_view data_;
    std::size_t bit_ = 0;
};

// The LZW codes as the format defines them: a clear code resets the table and
// the width; each code after the first since a clear adds the previous string
// plus the first pixel of this one; the width grows when the next code to be
// added no longer fits, up to 12 bits, where the table stops growing.
std::vector<std::uint8_t> decodeLzw(std::string_view data, int minCodeSize, std::size_t pixelCount) {
    if (minCodeSize < 2 || minCodeSize > 8) throw Failure("GIF minimum code size " + std::to_string(minCodeSize));
    const int clear = 1 << minCodeSize, end = clear + 1;
    struct Entry {
        // The first pixel is kept so a new entry can take it without walking the chain.
        int prefix;  // -1 for a single pixel
        std::uint8_t last, first;
    };
    std::vector<Entry> table(4096);
    for (int i = 0; i < clear; ++i) table[static_cast<std::size_t>(i)] = {-1, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)};

    CodeReader codes(data);
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> string;
    // With minCodeSize 2: clear 4, end 5, width 3, first added code 6.
    int width = minCodeSize + 1, next = end + 1, previous = -1;
    for (;;) {
        const int code = codes.read(width);
        if (code == clear) {
            width = minCodeSize + 1, next = end + 1, previous = -1;
            continue;
        }
        if (code == end) break;
        // Codes above next are unknown; next itself can be built from previous, but not at 4096,
        // where the table is full.
        if (previous < 0) {
            // No entry comes before the first code after a clear, so only literal pixels are valid
            // there.
            if (code > clear) throw Failure("GIF code " + std::to_string(code) + " right after a clear code");
        } else if (code > next || (code == next && next == 4096)) {
            throw Failure("GIF code " + std::to_string(code) + " is not in the table (next is " + std::to_string(next) + ")");
        }
        // The string of `code`; for the code about to be added, the previous string and its own first pixel.
        const int known = code == next ? previous : code;
        string.clear();
        // Following prefix links yields pixels last to first, so string is reversed and back() is
        // the first pixel.
        for (int c = known; c >= 0; c = table[static_cast<std::size_t>(c)].prefix) string.push_back(table[static_cast<std::size_t>(c)].last);
        const std::uint8_t first = string.back();
        // Inserting at the front of the reversed string appends first to the output, giving
        // previous's pixels then their own first pixel.
        if (code == next) string.insert(string.begin(), first);
        pixels.insert(pixels.end(), string.rbegin(), string.rend());
        if (pixels.size() > pixelCount) throw Failure("GIF pixel data holds more pixels than the frame");
        if (previous >= 0 && next < 4096) {
            // Previous's string plus this string's first pixel; its first pixel is previous's.
            table[static_cast<std::size_t>(next)] = {previous, first, table[static_cast<std::size_t>(previous)].first};
            // With width 3, next reaching 8 raises it to 4; at width 12 it stays.
            if (++next == 1 << width && width < 12) ++width;
        }
        previous = code;
    }
    if (pixels.size() != pixelCount)
        throw Failure("GIF pixel data holds " + std::to_string(pixels.size()) + " pixels instead of " + std::to_string(pixelCount));
    if (!codes.restIsPadding()) throw Failure("GIF pixel data goes on after the end code");
    return pixels;
}

}  // namespace

DecodedGif decodeGifPlainly(std::string_view bytes) {
    ByteReader in(bytes);
    const std::string_view signature = in.take(6, "the header");
    if (signature != "GIF87a" && signature != "GIF89a") throw Failure("no GIF signature");
    DecodedGif gif;
    gif.width = in.word("the screen descriptor");
    gif.height = in.word("the screen descriptor");
    const int screenFlags = in.byte("the screen descriptor");
    in.byte("the screen descriptor");  // background colour
    in.byte("the screen descriptor");  // aspect ratio
    // Bit 0x80 marks a global table after the seven-byte screen descriptor.
    if (screenFlags & 0x80) gif.table = readTable(in, screenFlags);

    for (;;) {
        const std::uint8_t introducer = in.byte("the blocks");
        // Any extension is skipped whole, whatever its label.
        if (introducer == '!') {
            in.byte("an extension");  // its label
            readSubBlocks(in);
            continue;
        }
        if (introducer != ',') throw Failure("GIF block " + std::to_string(introducer) + " before any frame");
        const int left = in.word("the image descriptor"), top = in.word("the image descriptor");
        const int width = in.word("the image descriptor"), height = in.word("the image descriptor");
        const int flags = in.byte("the image descriptor");
        if (left != 0 || top != 0 || width != gif.width || height != gif.height)
            throw Failure("GIF frame does not fill the screen");
        if (flags & 0x40) throw Failure("GIF frame is interlaced");
        if (flags & 0x80) throw Failure("GIF frame has a table of its own");
        const int minCodeSize = in.byte("the image data");
        const std::string data = readSubBlocks(in);
        // Multiplied in size_t so 65535 by 65535 cannot overflow int.
        gif.indices = decodeLzw(data, minCodeSize, static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        // Only ';' may follow the first frame, which rules out a second frame.
        if (in.byte("the trailer") != ';' || !in.atEnd()) throw Failure("GIF frame is not followed by the trailer alone");
        return gif;
    }
}

Bitmap24 DecodedGif::picture() const {
    Bitmap24 out(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t i = indices[static_cast<std::size_t>(y) * width + x];
            // Pixels outside the table keep whatever Bitmap24 started them as.
            if (i >= table.size()) continue;
            std::uint8_t* p = out.row(y) + 3 * x;
            p[0] = table[i].b, p[1] = table[i].g, p[2] = table[i].r;
        }
    return out;
}

}  // namespace vimbrel::test
