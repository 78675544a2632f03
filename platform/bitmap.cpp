#include "bitmap.h"

#include <stdexcept>

namespace vimbrel {

Bitmap24::Bitmap24(int width, int height, std::uint8_t fill) {
    if (width < 0 || height < 0) throw std::invalid_argument("negative bitmap size");
    width_ = width;
    height_ = height;
    pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, fill);
}

}  // namespace vimbrel
