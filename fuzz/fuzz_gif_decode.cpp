// GIF decoding of whatever arrives as the map file. Properties beyond "no
// crash": only Failure leaves the decoder; a decoded bitmap has the logical
// screen's size and stays within the pixel bound; reading the same bytes from
// a file gives the same bitmap or the same failure as reading them from memory.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/failure.h"
#include "platform/gif_decode.h"

namespace {

struct Outcome {
    std::optional<vimbrel::Bitmap24> bitmap;
    std::string failure;
};

template <typename Decode>
Outcome outcomeOf(Decode decode) {
    Outcome out;
    try {
        out.bitmap = decode();
    } catch (const vimbrel::Failure& e) {
        out.failure = e.what();
        if (out.failure.empty()) vimbrel::fuzz::broken("a Failure without text");
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vimbrel;
    const Outcome fromMemory = outcomeOf([&] { return decodeGifBytes(std::span(data, size)); });

    if (fromMemory.bitmap) {
        const Bitmap24& b = *fromMemory.bitmap;
        fuzz::require(static_cast<long long>(b.width()) * b.height() <= (1LL << 25), "bitmap over the pixel bound");
        fuzz::require(b.bytes().size() == b.stride() * static_cast<std::size_t>(b.height()), "bitmap size and bytes disagree");
        // The screen fields sit at offsets 6..9 of every GIF the decoder accepts
        // (a file ending at its trailer before any frame decodes to an empty bitmap).
        if (!b.empty()) {
            fuzz::require(size >= 10, "a bitmap from fewer bytes than a screen descriptor");
            fuzz::require(b.width() == (data[6] | data[7] << 8) && b.height() == (data[8] | data[9] << 8),
                          "bitmap size is not the logical screen's");
        }
    }

    fuzz::MemFile file(std::string_view(reinterpret_cast<const char*>(data), size));
    const Outcome fromFile = outcomeOf([&] { return decodeGifFile(file.path()); });
    fuzz::require(fromMemory.bitmap.has_value() == fromFile.bitmap.has_value(), "file and memory decoding disagree",
                  "memory: " + fromMemory.failure + " / file: " + fromFile.failure);
    if (fromMemory.bitmap) {
        fuzz::require(*fromMemory.bitmap == *fromFile.bitmap, "file and memory decoding give different pixels");
    } else {
        fuzz::require(fromMemory.failure == fromFile.failure, "file and memory decoding fail differently",
                      fromMemory.failure + " / " + fromFile.failure);
    }
    return 0;
}
