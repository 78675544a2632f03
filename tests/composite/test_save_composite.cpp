#include "composite/save_composite.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/picture_match.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {
namespace {

// Before any lookup the composite is white; saving writes it as a bitmap file
// whatever the extension, and leaves the composite alone.
TEST(SaveComposite, WritesABitmapWhateverTheExtension) {
    TempDir dir;
    const Bitmap24 composite(512, 256);
    for (const char* name : {"map.BMP", "map.ico", "map"}) {
        saveComposite(composite, dir.file(name).string());
        const std::string b = readFile(dir.file(name));
        ASSERT_EQ(b.size(), 54u + 512 * 256 * 3) << name;
        EXPECT_EQ(b.substr(0, 2), "BM") << name;
        EXPECT_EQ(b.substr(54), std::string(512 * 256 * 3, '\xff')) << name;
    }
    EXPECT_THAT(composite, samePicture(Bitmap24(512, 256)));
}

}  // namespace
}  // namespace vimbrel::test
