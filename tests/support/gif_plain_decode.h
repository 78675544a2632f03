#pragma once

// A second GIF reader, written from the format's rules alone and sharing
// nothing with giflib, for checking what an encoder writes against two
// readings. It is strict where giflib forgives: it reads one frame that must
// fill the screen, not interlaced, and the pixel data must hold exactly the
// frame's pixels followed by the end code, with nothing but zero bits left
// after it.
//
//   DecodedGif gif = decodeGifPlainly(bytes);   // throws Failure saying what is wrong
//   EXPECT_THAT(gif.picture(), samePicture(want));

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/bitmap.h"
#include "tests/support/testdata/gif_builder.h"

namespace vimbrel::test {

struct DecodedGif {
    int width = 0, height = 0;
    ColorTable table;                   // the global one
    std::vector<std::uint8_t> indices;  // width * height, top row first

    // Indices beyond the table come out white.
    Bitmap24 picture() const;
};

DecodedGif decodeGifPlainly(std::string_view bytes);

}  // namespace vimbrel::test
