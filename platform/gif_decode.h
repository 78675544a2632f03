#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "bitmap.h"

namespace vimbrel {

// Decodes the first frame of a GIF into a bitmap of the logical screen's size.
// Throws Failure when the file cannot be read, is no GIF, its header or block
// structure is cut or damaged, the frame has no colour table, or the screen or
// frame is too large to hold (over 2^25 pixels). Damaged or cut pixel data is no
// failure: rows never decoded stay white, and so do pixels whose index lies
// beyond the frame's colour table. Nothing after the first frame is read.
// The picture takes over `spare`'s memory when it has the size (see
// Bitmap24::forOverwrite); a failure drops the spare.
Bitmap24 decodeGifFile(const std::string& path, Bitmap24 spare = {});
Bitmap24 decodeGifBytes(std::span<const std::uint8_t> bytes, Bitmap24 spare = {});

}  // namespace vimbrel
