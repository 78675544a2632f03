#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <span>

#include "picture_memory.h"

namespace vimbrel {

// A 24-bit picture: three bytes per pixel, blue, green, red; rows from the top,
// packed without padding.
class Bitmap24 {
public:
    Bitmap24() = default;
    Bitmap24(int width, int height, std::uint8_t fill = 255);

    // A picture whose bytes are left unset: for callers that write every byte
    // before anyone reads it, so that it is not first filled for nothing.
    static Bitmap24 forOverwrite(int width, int height);
    // The same in `spare`'s memory when it holds that many bytes, else in new
    // memory. A picture of a map's size is large enough that the allocator hands
    // it back to the system once it is freed, and a new one then comes back a
    // page fault at a time: reusing the one it replaces saves all of them.
    static Bitmap24 forOverwrite(int width, int height, Bitmap24 spare);

    Bitmap24(const Bitmap24& other);
    Bitmap24& operator=(const Bitmap24& other);
    // A picture moved from is empty.
    Bitmap24(Bitmap24&& other) noexcept;
    Bitmap24& operator=(Bitmap24&& other) noexcept;

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ == 0 || height_ == 0; }

    std::uint8_t* row(int y) { return pixels_.get() + static_cast<std::size_t>(y) * stride(); }
    const std::uint8_t* row(int y) const { return pixels_.get() + static_cast<std::size_t>(y) * stride(); }
    std::size_t stride() const { return static_cast<std::size_t>(width_) * 3; }

    std::span<std::uint8_t> bytes() { return {pixels_.get(), byteCount()}; }
    std::span<const std::uint8_t> bytes() const { return {pixels_.get(), byteCount()}; }

    bool operator==(const Bitmap24& other) const;

private:
    Bitmap24(int width, int height, PictureMemory pixels);
    std::size_t byteCount() const { return stride() * static_cast<std::size_t>(height_); }

    int width_ = 0;
    int height_ = 0;
    PictureMemory pixels_;
};

}  // namespace vimbrel
