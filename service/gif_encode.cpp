#include "service/gif_encode.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "platform/failure.h"

namespace vimbrel::service {

namespace {

void putWord(std::string& out, int value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void checkSize(const IndexedImage& image) {
    if (image.width <= 0 || image.height <= 0 || image.width > 0xFFFF || image.height > 0xFFFF ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
        throw Failure("GIF encoder: bad image size");
}

constexpr int kBits = 3;  // the minimum code size: 8 colours
constexpr int kColours = 1 << kBits;
constexpr int kMask = kColours - 1;
constexpr unsigned kClear = kColours;
constexpr unsigned kEnd = kClear + 1;
constexpr int kFirstCode = kEnd + 1;
constexpr int kFirstWidth = kBits + 1;
constexpr int kMaxCode = 4096;

std::uint32_t loadWord(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Least significant byte first, whatever the machine's order.
std::uint64_t loadWord64(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        return word;
    }
    return std::uint64_t{loadWord(p)} | std::uint64_t{loadWord(p + 4)} << 32;
}

void storeWord64(std::uint8_t* p, std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &word, 8);
        return;
    }
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

void storeWord(std::uint8_t* p, std::uint32_t word) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

// Codes into a growing bit string, least significant bit first, 32 bits at a
// time. Its buffer is not zeroed first: only what was written is read.
class BitWriter {
public:
    explicit BitWriter(std::size_t bytes) { reserve(bytes); }

    // `width` is at most 32.
    void put(std::uint32_t code, int width) {
        pending_ |= std::uint64_t{code} << pendingBits_;
        pendingBits_ += width;
        if (pendingBits_ >= 32) {
            if (used_ + 4 > capacity_) reserve(2 * capacity_ + 64);
            storeWord(bytes_.get() + used_, static_cast<std::uint32_t>(pending_));
            used_ += 4;
            pending_ >>= 32;
            pendingBits_ -= 32;
        }
    }

    // Copies a bit string in at the current bit, shifted by as much as the
    // bits before it leave over, a 32-bit word at a time.
    void append(const LzwBits& bits) { append(bits, bits.bitLength); }

    // The same for the first `length` bits of it, 64 bits at a time.
    void append(const LzwBits& bits, std::size_t length) {
        const std::size_t words = length / 64;
        if (used_ + 8 * words + 4 > capacity_) reserve(2 * capacity_ + 8 * words + 64);
        const std::uint8_t* from = bits.bytes.data();
        std::uint8_t* to = bytes_.get() + used_;
        if (pendingBits_ == 0) {
            std::memcpy(to, from, 8 * words);
        } else {
            // pending_ holds fewer than 32 bits: each word's high bits carry over.
            std::uint64_t pending = pending_;
            const int shift = pendingBits_;
            for (std::size_t i = 0; i < words; ++i) {
                const std::uint64_t word = loadWord64(from + 8 * i);
                storeWord64(to + 8 * i, pending | word << shift);
                pending = word >> (64 - shift);
            }
            pending_ = pending;
        }
        used_ += 8 * words;
        from += 8 * words;
        std::size_t left = length % 64;
        if (left >= 32) put(loadWord(from), 32), from += 4, left -= 32;
        if (left > 0) put(loadWord(from) & ((std::uint32_t{1} << left) - 1), static_cast<int>(left));
    }

    std::size_t bitLength() const { return used_ * 8 + static_cast<std::size_t>(pendingBits_); }

    // The bits so far, the last byte filled up with zeros; nothing more may be put.
    std::span<const std::uint8_t> finish() {
        if (used_ + 4 > capacity_) reserve(used_ + 4);
        for (; pendingBits_ > 0; pendingBits_ -= 8, pending_ >>= 8) bytes_[used_++] = static_cast<std::uint8_t>(pending_);
        return {bytes_.get(), used_};
    }

private:
    void reserve(std::size_t bytes) {
        bytes += 8;  // room for the last partial word
        if (bytes <= capacity_) return;
        auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
        if (used_ > 0) std::memcpy(bigger.get(), bytes_.get(), used_);
        bytes_ = std::move(bigger);
        capacity_ = bytes;
    }

    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;  // whole bytes written
    std::uint64_t pending_ = 0;
    int pendingBits_ = 0;
};

// GIF's LZW for 3-bit pixels, writing exactly what giflib's encoder writes
// (same codes, same code-width changes, same table resets), with a dense
// string table where giflib hashes: a hash lookup per pixel would be most of
// the cost of a map answer. A table reset forgets only the entries made since the
// last one, so that encoding a small band costs what its pixels cost.
class LzwCoder {
public:
    LzwCoder() : next_(kMaxCode * kColours, 0) { made_.reserve(kMaxCode); }

    // The codes of `count` (at least 1) pixels from an empty table, without
    // the clear code before them or the code after them. Returns the width of
    // the code that follows. With `codes`, each code up to the table's first
    // reset is noted there.
    int encode(const std::uint8_t* pixels, std::size_t count, BitWriter& out, std::vector<LzwCodeAt>* codes = nullptr) {
        start(out, codes, pixels, kFirstCode, kFirstWidth);
        return run(pixels, pixels + 1, pixels + count);
    }

    // The same codes as encode() of `pixels` gives, for pixels that are those
    // `base` (its bits and its noted codes) was encoded from up to `changed`:
    // the codes whose strings and next pixel lie before `changed` copied from
    // the base's bits, the string table they made filled in again, the rest
    // encoded.
    int encodeChanged(const std::uint8_t* pixels, std::size_t count, std::size_t changed, const LzwBits& base,
                      const std::vector<LzwCodeAt>& baseCodes, BitWriter& out) {
        // The last code that starts before the changed pixel: every code before
        // it and the pixel after each of them are as in the base.
        auto resume = std::lower_bound(baseCodes.begin(), baseCodes.end(), changed,
                                       [](const LzwCodeAt& c, std::size_t at) { return c.start < at; });
        if (resume == baseCodes.begin()) return encode(pixels, count, out);
        --resume;
        const auto copied = static_cast<std::size_t>(resume - baseCodes.begin());
        out.append(base, resume->bit);
        for (std::size_t i = 0; i < copied; ++i) {
            next_[baseCodes[i].slot] = static_cast<std::uint16_t>((kFirstCode + i) * kColours);
            made_.push_back(baseCodes[i].slot);
        }
        start(out, nullptr, pixels, kFirstCode + static_cast<int>(copied), resume->width);
        return run(pixels + resume->start, pixels + resume->start + 1, pixels + count);
    }

private:
    void start(BitWriter& out, std::vector<LzwCodeAt>* codes, const std::uint8_t* first, int runningCode, int width) {
        out_ = &out;
        codes_ = codes;
        first_ = first;
        runningCode_ = runningCode;
        runningBits_ = width;
        maxCode1_ = 1 << width;
    }

    // From the string that starts at `string` and has its first pixel read.
    int run(const std::uint8_t* string, const std::uint8_t* pixels, const std::uint8_t* end) {
        string_ = string;
        std::uint16_t* const table = next_.data();
        // A string is held as its code times the colours: where its row of
        // the table starts, one multiplication fewer in the loop's chain of loads.
        unsigned current = (*string & kMask) * kColours;
        while (pixels != end) {
            const unsigned pixel = *pixels++ & kMask;
            std::uint16_t* const entry = table + current + pixel;
            if (*entry != 0) {  // no string is ever given code 0: codes start after the end code
                current = *entry;
                continue;
            }
            endString(current / kColours, entry, pixels);
            current = pixel * kColours;
        }
        if (codes_) note();
        output(current / kColours);
        forget();
        return runningBits_;
    }

    // The string so far has no entry for the next pixel (just before `after`): out goes
    // its code, and the longer string gets `entry`, or the table starts again
    // when full. Kept out of line so the loop over the pixels keeps its values
    // in registers.
    [[gnu::noinline]] void endString(unsigned code, std::uint16_t* entry, const std::uint8_t* after) {
        if (codes_) note();
        output(code);
        if (runningCode_ >= kMaxCode - 1) {
            output(kClear);
            runningCode_ = kFirstCode;
            runningBits_ = kFirstWidth;
            maxCode1_ = 1 << kFirstWidth;
            forget();
            if (codes_) codes_->pop_back();  // codes after a reset are not taken up again
            codes_ = nullptr;
        } else {
            *entry = static_cast<std::uint16_t>(runningCode_++ * kColours);
            made_.push_back(static_cast<std::uint32_t>(entry - next_.data()));
            if (codes_) codes_->back().slot = made_.back();
        }
        if (codes_) string_ = after - 1;
    }

    // Notes the code about to be put out.
    void note() {
        codes_->push_back({static_cast<std::uint32_t>(string_ - first_), static_cast<std::uint32_t>(out_->bitLength()), 0,
                               static_cast<std::uint8_t>(runningBits_)});
    }

    void output(unsigned code) {
        out_->put(code, runningBits_);
        if (runningCode_ >= maxCode1_) maxCode1_ = 1 << ++runningBits_;
    }

    void forget() {
        for (std::uint32_t i : made_) next_[i] = 0;
        made_.clear();
    }

    std::vector<std::uint16_t> next_;  // [code * colours + pixel]: the code of that string times the colours, 0 for none
    std::vector<std::uint32_t> made_;  // where next_ holds entries
    BitWriter* out_ = nullptr;
    std::vector<LzwCodeAt>* codes_ = nullptr;
    const std::uint8_t* first_ = nullptr;   // the pixel codes_ counts from
    const std::uint8_t* string_ = nullptr;  // where the string being read starts
    int runningCode_ = kFirstCode;
    int runningBits_ = kFirstWidth;
    int maxCode1_ = 1 << kFirstWidth;
};

// One per thread, so that its table is zeroed once, not for every map.
LzwCoder& threadCoder() {
    thread_local LzwCoder coder;
    return coder;
}

// Everything before the image data: header, screen, palette, image descriptor,
// minimum code size.
std::string gifHead(int width, int height, const Palette& palette, std::size_t dataBytes) {
    std::string out = "GIF87a";
    out.reserve(64 + dataBytes + dataBytes / 255 + 3);
    putWord(out, width);
    putWord(out, height);
    out += static_cast<char>(0x80 | (7 << 4) | 2);  // global table of 8 entries, 8 bits of colour resolution
    out += '\0';                                     // background colour
    out += '\0';                                     // aspect ratio
    for (const Rgb& c : palette) {
        out += static_cast<char>(c.r);
        out += static_cast<char>(c.g);
        out += static_cast<char>(c.b);
    }
    out += ',';  // the image: whole screen, no local table, not interlaced
    putWord(out, 0);
    putWord(out, 0);
    putWord(out, width);
    putWord(out, height);
    out += '\0';
    out += static_cast<char>(kBits);
    return out;
}

// The image data in sub-blocks of up to 255 bytes, each after its length, then
// the empty block that ends them and the trailer.
void putDataAndTrailer(std::string& out, std::span<const std::uint8_t> data) {
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - at);
        out += static_cast<char>(n);
        out.append(reinterpret_cast<const char*>(data.data() + at), n);
    }
    out += '\0';
    out += ';';
}

LzwBits encodeBand(const std::uint8_t* pixels, std::size_t count, std::vector<LzwCodeAt>& codes) {
    BitWriter writer(count);
    LzwBits band;
    band.nextWidth = threadCoder().encode(pixels, count, writer, &codes);
    band.bitLength = writer.bitLength();
    const std::span<const std::uint8_t> bytes = writer.finish();
    band.bytes.assign(bytes.begin(), bytes.end());
    band.bytes.resize((band.bytes.size() + 3) / 4 * 4, 0);
    return band;
}

// Which bands of `bandRows` rows the marks touch: their rows, clipped to the image.
std::vector<bool> bandsTouched(std::span<const Pixel> marks, int height, int bandRows) {
    std::vector<bool> touched(static_cast<std::size_t>((height + bandRows - 1) / bandRows), false);
    for (Pixel m : marks) {
        const int from = std::max(0, m.y - kMarkRadius), to = std::min(height - 1, m.y + kMarkRadius);
        for (int y = from; y <= to; ++y) touched[static_cast<std::size_t>(y / bandRows)] = true;
    }
    return touched;
}

// The rows from `top` (up to `rows` of them) with every mark drawn on them,
// clipped as on the whole image, into `band` (whose memory is used again).
void drawBandWithMarks(const IndexedImage& image, int top, int rows, std::span<const Pixel> marks, IndexedImage& band) {
    band.width = image.width;
    band.height = std::min(rows, image.height - top);
    const auto first = image.pixels.begin() + static_cast<std::ptrdiff_t>(top) * image.width;
    band.pixels.assign(first, first + static_cast<std::ptrdiff_t>(band.height) * image.width);
    for (Pixel m : marks) drawMark(band, Pixel{m.x, m.y - top});
}

// A pixel (from the band's first, at most `count`) before which no mark
// changes the band that starts at row `top`: the mark's first row in the
// band, from three pixels left of its centre, or from the row's start when the
// mark wraps round an edge.
std::size_t firstChangeable(std::span<const Pixel> marks, int top, int width, std::size_t count) {
    std::size_t first = count;
    for (Pixel m : marks) {
        const int row = std::max(0, m.y - kMarkRadius - top);
        if (m.y + kMarkRadius < top || static_cast<std::size_t>(row) * width >= count) continue;
        const int x = m.x - kMarkRadius < 0 || m.x + kMarkRadius >= width ? 0 : m.x - kMarkRadius;
        first = std::min(first, static_cast<std::size_t>(row) * width + x);
    }
    return first;
}

// One per thread: a marked band is drawn there for every map.
IndexedImage& threadBand() {
    thread_local IndexedImage band{0, 0, {}};
    return band;
}

}  // namespace

std::string encodeGif(const IndexedImage& image, const Palette& palette) {
    checkSize(image);
    BitWriter data(16 * 1024);
    data.put(kClear, kFirstWidth);
    data.put(kEnd, threadCoder().encode(image.pixels.data(), image.pixels.size(), data));
    const std::span<const std::uint8_t> bytes = data.finish();
    std::string out = gifHead(image.width, image.height, palette, bytes.size());
    putDataAndTrailer(out, bytes);
    return out;
}

BandedImage::BandedImage(IndexedImage image, int bandRows) : image_(std::move(image)), bandRows_(bandRows) {
    checkSize(image_);
    if (bandRows_ < 1) throw Failure("GIF encoder: bands need at least one row");
    for (int top = 0; top < image_.height; top += bandRows_) {
        const int rows = std::min(bandRows_, image_.height - top);
        const std::size_t first = static_cast<std::size_t>(top) * image_.width;
        bands_.push_back(encodeBand(image_.pixels.data() + first, static_cast<std::size_t>(rows) * image_.width,
                                    codes_.emplace_back()));
    }
}

std::string BandedImage::encodeGif(std::span<const Pixel> marks, const Palette& palette) const {
    const std::vector<bool> marked = bandsTouched(marks, image_.height, bandRows_);
    std::size_t plainBits = 0;
    for (const LzwBits& band : bands_) plainBits += band.bitLength + 12;
    BitWriter data(plainBits / 8 + 1024);
    data.put(kClear, kFirstWidth);
    for (std::size_t b = 0; b < bands_.size(); ++b) {
        int nextWidth = bands_[b].nextWidth;
        if (!marked[b]) {
            data.append(bands_[b]);
        } else {
            const int top = static_cast<int>(b) * bandRows_;
            IndexedImage& band = threadBand();
            drawBandWithMarks(image_, top, bandRows_, marks, band);
            const std::size_t changed = firstChangeable(marks, top, band.width, band.pixels.size());
            nextWidth = threadCoder().encodeChanged(band.pixels.data(), band.pixels.size(), changed, bands_[b], codes_[b], data);
        }
        data.put(b + 1 == bands_.size() ? kEnd : kClear, nextWidth);
    }
    const std::span<const std::uint8_t> bytes = data.finish();
    std::string out = gifHead(image_.width, image_.height, palette, bytes.size());
    putDataAndTrailer(out, bytes);
    return out;
}

}  // namespace vimbrel::service
