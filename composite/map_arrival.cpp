#include "map_arrival.h"

#include <algorithm>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/gif_decode.h"

namespace vimbrel {

namespace {

// Byte-wise minimum of `n` bytes. Spelled out in SSE2 (part of every x86-64)
// because GCC does not vectorise the plain loop at -O2, and the blend runs for
// every map.
void minBytes(std::uint8_t* c, const std::uint8_t* m, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i), _mm_min_epu8(a, b));
    }
#endif
    for (; i < n; ++i) c[i] = std::min(c[i], m[i]);
}

}  // namespace

void darkenBlend(Bitmap24& composite, const Bitmap24& map) {
    const int height = std::min(composite.height(), map.height());
    const std::size_t rowBytes = std::min(composite.stride(), map.stride());
    for (int y = 0; y < height; ++y) minBytes(composite.row(y), map.row(y), rowBytes);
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
