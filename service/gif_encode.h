#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "service/map_render.h"

namespace vimbrel::service {

// A GIF87a of the image with the palette; the same input gives the same bytes.
std::string encodeGif(const IndexedImage& image, const Palette& palette);

// LZW codes packed least significant bit first, as the GIF image data carries
// them before they are cut into sub-blocks.
struct LzwBits {
    std::vector<std::uint8_t> bytes;  // whole 32-bit words: the bits past bitLength are zero
    std::size_t bitLength = 0;
    int nextWidth = 4;  // the width of the code that follows these, as the decoder will read it
};

// One code of a band's encoding as the encoder put it out: what taking the
// encoding up again at that code needs.
struct LzwCodeAt {
    std::uint32_t start;  // the pixel its string starts at, from the band's first
    std::uint32_t bit;    // where it starts in the band's bits
    std::uint32_t slot;   // the string table's slot its output filled (with the code after the end code + its index)
    std::uint8_t width;   // its width in bits
};

// An image whose pixel data is encoded ahead in bands of rows, so that a map
// with marks costs the encoding of the few bands the marks touch, not of every
// pixel. Each band's codes start from an empty string table: the stream is a
// clear code, then each band followed by a clear code, the last one by the end
// code instead. A band's codes are the same whatever the bands before it hold,
// so an unmarked band is copied as it is, at whatever bit it lands. A marked
// band's codes are those of the base band up to the first pixel a mark
// changes: they are copied too, the string table they built filled in again,
// and only the rest of the band is encoded.
class BandedImage {
public:
    static constexpr int kDefaultBandRows = 8;

    // Throws Failure for a size encodeGif refuses, or bandRows below 1.
    explicit BandedImage(IndexedImage image, int bandRows = kDefaultBandRows);

    const IndexedImage& image() const { return image_; }
    int bandRows() const { return bandRows_; }

    // A GIF87a of the image with `marks` drawn on it in this order (drawMark),
    // with the palette. It decodes to the same pixels as encodeGif of the image
    // so marked, though its bytes differ.
    std::string encodeGif(std::span<const Pixel> marks, const Palette& palette) const;

private:
    IndexedImage image_;
    int bandRows_;
    std::vector<LzwBits> bands_;  // top first; the last may have fewer rows
    // Per band, its codes up to the string table's first reset in it (if any).
    std::vector<std::vector<LzwCodeAt>> codes_;
};

}  // namespace vimbrel::service
