#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "bitmap.h"

namespace vimbrel {

// Decodes the first frame of a GIF into a bitmap of the logical screen's size.
// Throws Failure when the file cannot be read, is no GIF, its header or block
// structure is cut or damaged, or the frame has no colour table. Damaged or cut
// pixel data is no failure: rows never decoded stay white.
Bitmap24 decodeGifFile(const std::string& path);
Bitmap24 decodeGifBytes(std::span<const std::uint8_t> bytes);

}  // namespace vimbrel
