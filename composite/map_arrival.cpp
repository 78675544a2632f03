#include "map_arrival.h"

#include <algorithm>
#include <utility>

#include "platform/gif_decode.h"

namespace vimbrel {

void darkenBlend(Bitmap24& composite, const Bitmap24& map) {
    const int height = std::min(composite.height(), map.height());
    const std::size_t rowBytes = std::min(composite.stride(), map.stride());
    for (int y = 0; y < height; ++y) {
        std::uint8_t* c = composite.row(y);
        const std::uint8_t* m = map.row(y);
        for (std::size_t i = 0; i < rowBytes; ++i) c[i] = std::min(c[i], m[i]);
    }
}

void mapArrival(int commandCode, const std::string& mapPath, Bitmap24& mapBitmap, Bitmap24& composite,
                const MapPanes& panes) noexcept {
    if (commandCode != 0) return;  // only a finished GET brings a map
    try {
        // Everything that can fail runs on copies; the members change only once
        // both panes have their pictures.
        Bitmap24 map = decodeGifFile(mapPath);
        Bitmap24 blended = composite;
        darkenBlend(blended, map);
        if (panes.showMap) panes.showMap(map);
        if (panes.showComposite) panes.showComposite(blended);
        mapBitmap = std::move(map);
        composite = std::move(blended);
    } catch (...) {
        // A map that cannot be shown is dropped without a word; the lookup goes on.
    }
}

}  // namespace vimbrel
