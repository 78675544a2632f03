#pragma once

// Picture comparisons that say what is wrong. A failed
//
//   EXPECT_THAT(composite, samePicture(expected));
//
// names both sizes when they differ, else the first differing pixel (x, y and
// both blue-green-red values) and how many pixels differ; a picture itself is
// printed as its size and a digest instead of a dump of the object's bytes.
//
// Every test file that compares or prints a Bitmap24 includes this header, so
// that gtest sees the same printer for it everywhere.

#include <gmock/gmock.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>

#include "platform/bitmap.h"

namespace vimbrel {

// gtest finds it by argument-dependent lookup, hence Bitmap24's namespace.
void PrintTo(const Bitmap24& picture, std::ostream* os);

namespace test {

::testing::Matcher<const Bitmap24&> samePicture(const Bitmap24& want);

// A picture of the given bytes, blue-green-red, top row first: for pictures
// small enough to write out by hand.
Bitmap24 pictureOf(int width, int height, std::initializer_list<std::uint8_t> bytes);

}  // namespace test
}  // namespace vimbrel
