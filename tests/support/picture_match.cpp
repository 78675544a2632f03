/*
 * Compares Bitmap24 pictures in gmock tests: a matcher checks the size first, then every pixel,
 * and explains a mismatch by both sizes or by the count of differing pixels and the first one.
 * PrintTo shows a picture as its size and a 32-bit digest of its bytes. pictureOf builds a small
 * picture from bytes written out by hand and refuses a byte count that does not fill it.
 */
#include "tests/support/picture_match.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace vimbrel {

namespace {

// FNV-1a over the bytes: enough to tell two printed pictures apart at a glance.
std::uint32_t digest(const Bitmap24& picture) {
    std::uint32_t h = 2166136261u;
    for (std::uint8_t byte : picture.bytes()) h = (h ^ byte) * 16777619u;
    return h;
}

void printSize(std::ostream& os, const Bitmap24& picture) { os << picture.width() << " x " << picture.height(); }

void printPixel(std::ostream& os, const std::uint8_t* bgr) {
    // int{} makes each byte print as a number instead of a character.
    os << "BGR(" << int{bgr[0]} << ", " << int{bgr[1]} << ", " << int{bgr[2]} << ")";
}

class SamePicture : public ::testing::MatcherInterface<const Bitmap24&> {
public:
    explicit SamePicture(Bitmap24 want) : want_(std::move(want)) {}

    bool MatchAndExplain(const Bitmap24& got, ::testing::MatchResultListener* listener) const override {
        std::ostream* os = listener->stream();
        // Checked first: the pixel loop reads both pictures with got's dimensions.
        if (got.width() != want_.width() || got.height() != want_.height()) {
            if (os) {
                *os << "the size is ";
                printSize(*os, got);
                *os << " instead of ";
                printSize(*os, want_);
            }
            return false;
        }
        long differing = 0;
        const std::uint8_t *firstGot = nullptr, *firstWant = nullptr;
        int firstX = 0, firstY = 0;
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x) {
                // Three bytes per pixel from the start of the row, so any padding after a row's
                // pixels is never compared.
                const std::uint8_t* g = got.row(y) + 3 * x;
                const std::uint8_t* w = want_.row(y) + 3 * x;
                if (std::equal(g, g + 3, w)) continue;
                // The count covers every pixel, but only the first difference is kept for the
                // message.
                if (differing++ == 0) firstGot = g, firstWant = w, firstX = x, firstY = y;
            }
        if (differing == 0) return true;
        if (os) {
            *os << differing << " of " << long{got.width()} * got.height() << " pixels differ; the first, at (" << firstX
                << ", " << firstY << "), is ";
            printPixel(*os, firstGot);
            *os << " instead of ";
            printPixel(*os, firstWant);
        }
        return false;
    }

    void DescribeTo(std::ostream* os) const override {
        *os << "is the same picture as ";
        PrintTo(want_, os);
    }
    void DescribeNegationTo(std::ostream* os) const override {
        *os << "is not the same picture as ";
        PrintTo(want_, os);
    }

private:
    Bitmap24 want_;
};

}  // namespace

void PrintTo(const Bitmap24& picture, std::ostream* os) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(digest(picture)));
    printSize(*os, picture);
    *os << " picture, digest " << hex;
}

namespace test {

::testing::Matcher<const Bitmap24&> samePicture(const Bitmap24& want) {
    // MakeMatcher takes ownership of the new object.
    return ::testing::MakeMatcher(new SamePicture(want));
}

Bitmap24 pictureOf(int width, int height, std::initializer_list<std::uint8_t> bytes) {
    Bitmap24 picture = Bitmap24::forOverwrite(width, height);
    // Needs exactly width * height * 3 bytes when rows carry no padding: pictureOf(2, 1, ...)
    // takes 6 bytes.
    if (bytes.size() != picture.bytes().size()) throw std::invalid_argument("pictureOf: the bytes do not fill the picture");
    std::copy(bytes.begin(), bytes.end(), picture.bytes().begin());
    return picture;
}

}  // namespace test
}  // namespace vimbrel
