#pragma once

#include <cstdint>
#include <vector>

namespace vimbrel {

// A 24-bit picture: three bytes per pixel, blue, green, red; rows from the top,
// packed without padding.
class Bitmap24 {
public:
    Bitmap24() = default;
    Bitmap24(int width, int height, std::uint8_t fill = 255);

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ == 0 || height_ == 0; }

    std::uint8_t* row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * stride(); }
    const std::uint8_t* row(int y) const { return pixels_.data() + static_cast<std::size_t>(y) * stride(); }
    std::size_t stride() const { return static_cast<std::size_t>(width_) * 3; }

    std::vector<std::uint8_t>& bytes() { return pixels_; }
    const std::vector<std::uint8_t>& bytes() const { return pixels_; }

    bool operator==(const Bitmap24&) const = default;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> pixels_;
};

}  // namespace vimbrel
