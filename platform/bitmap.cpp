/*
 * Owns a picture's bytes in PictureMemory. The filling and copying constructors take their memory
 * from forOverwrite, which checks the size and allocates without filling, and they then write
 * every byte themselves.
 */
#include "bitmap.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace vimbrel {

namespace {

std::size_t checkedByteCount(int width, int height) {
    if (width < 0 || height < 0) throw std::invalid_argument("negative bitmap size");
    // Example: 100 by 50 gives 15000 bytes. A negative side throws before anything is allocated.
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
}

}  // namespace

Bitmap24::Bitmap24(int width, int height, PictureMemory pixels)
    : width_(width), height_(height), pixels_(std::move(pixels)) {}

Bitmap24::Bitmap24(int width, int height, std::uint8_t fill) : Bitmap24(forOverwrite(width, height)) {
    std::fill_n(pixels_.get(), byteCount(), fill);
}

Bitmap24 Bitmap24::forOverwrite(int width, int height) {
    return {width, height, allocatePictureMemory(checkedByteCount(width, height))};
}

Bitmap24 Bitmap24::forOverwrite(int width, int height, Bitmap24 spare) {
    // Only the byte count has to match, so a 10 by 20 spare serves a 20 by 10 picture, since both
    // hold 600 bytes.
    if (!spare.pixels_ || spare.byteCount() != checkedByteCount(width, height)) return forOverwrite(width, height);
    return {width, height, std::move(spare.pixels_)};
}

Bitmap24::Bitmap24(const Bitmap24& other) : Bitmap24(forOverwrite(other.width_, other.height_)) {
    std::copy_n(other.pixels_.get(), byteCount(), pixels_.get());
}

Bitmap24& Bitmap24::operator=(const Bitmap24& other) {
    // Copies into a temporary first and moves that in, so a failing allocation leaves this picture
    // as it was.
    if (this != &other) *this = Bitmap24(other);
    return *this;
}

// Zeroing the source's sides makes empty() true for it and its byte count 0.
Bitmap24::Bitmap24(Bitmap24&& other) noexcept
    : width_(std::exchange(other.width_, 0)), height_(std::exchange(other.height_, 0)), pixels_(std::move(other.pixels_)) {}

Bitmap24& Bitmap24::operator=(Bitmap24&& other) noexcept {
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    pixels_ = std::move(other.pixels_);
    return *this;
}

bool Bitmap24::operator==(const Bitmap24& other) const {
    return width_ == other.width_ && height_ == other.height_ &&
           std::equal(pixels_.get(), pixels_.get() + byteCount(), other.pixels_.get());
}

}  // namespace vimbrel
