#include "map_arrival.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/byte_minimum.h"
#include "platform/failure.h"
#include "platform/gif_decode.h"

namespace vimbrel {

namespace {

// out = byte-wise minimum of `c` and `m`, `n` bytes.
void minBytes(std::uint8_t* out, const std::uint8_t* c, const std::uint8_t* m, std::size_t n) {
    byteminimum::bestKernels().minimumOf(out, c, m, n);
}

}  // namespace

Bitmap24 darkened(const Bitmap24& composite, const Bitmap24& map, Bitmap24 spare) {
    // One pass that reads the composite and writes the result, rather than a
    // copy followed by a blend in place.
    Bitmap24 out = Bitmap24::forOverwrite(composite.width(), composite.height(), std::move(spare));
    const int height = std::min(composite.height(), map.height());
    const std::size_t rowBytes = std::min(composite.stride(), map.stride());
    const std::size_t stride = composite.stride();
    for (int y = 0; y < composite.height(); ++y) {
        std::size_t done = 0;
        if (y < height) {
            minBytes(out.row(y), composite.row(y), map.row(y), rowBytes);
            done = rowBytes;
        }
        if (done < stride) std::memcpy(out.row(y) + done, composite.row(y) + done, stride - done);
    }
    return out;
}

void mapArrival(int commandCode, const std::string& mapPath, Bitmap24& mapBitmap, Bitmap24& composite,
                const MapPanes& panes, ArrivalSpares* spares) {
    if (commandCode != 0) return;  // only a finished GET brings a map
    // A map that cannot be shown is dropped without a word; the lookup goes on.
    ignoringFailures([&] {
        // Everything that can fail runs on copies; the members change only once
        // both panes have their pictures.
        Bitmap24 map = decodeGifFile(mapPath, spares ? std::move(spares->map) : Bitmap24());
        Bitmap24 blended = darkened(composite, map, spares ? std::move(spares->composite) : Bitmap24());
        if (panes.showMap) panes.showMap(map);
        if (panes.showComposite) panes.showComposite(blended);
        std::swap(mapBitmap, map);
        std::swap(composite, blended);
        // A replaced map larger than the composite is let go rather than kept:
        // maps come in the composite's size, and a spare far larger would hold
        // its memory (up to 100 MB) for a map of its own size that never comes.
        if (map.bytes().size() > composite.bytes().size()) map = Bitmap24();
        if (spares) *spares = ArrivalSpares{std::move(map), std::move(blended)};
    });
}

}  // namespace vimbrel
