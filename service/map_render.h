#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "service/atlas.h"
#include "service/map_projection.h"

namespace vimbrel::service {

// The map's colours. Every colour of the base map is lighter than the mark's
// fill and edge in green and blue, so a mark still shows after a darken blend
// (a per-channel minimum) of maps with this base.
enum MapColor : std::uint8_t { kSea, kLand, kCoast, kBorder, kMarkFill, kMarkEdge, kUnused6, kUnused7 };

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};
using Palette = std::array<Rgb, 8>;

const Palette& mapPalette(bool color);

// One palette index per pixel, rows from the top.
struct IndexedImage {
    int width = kMapWidth;
    int height = kMapHeight;
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(kMapWidth * kMapHeight, kSea);

    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    std::uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Land filled (a pixel is land when its centre lies inside), then, with
// `lines`, coastlines and borders one pixel wide. No anti-aliasing.
IndexedImage renderBaseMap(const Atlas& atlas, double centreLon, bool lines);

// A mark centred on `at`: a red disc with a dark rim, about 7 pixels across.
// It wraps round east-west and is clipped at the poles.
void drawMark(IndexedImage& image, Pixel at);

// The mark's colour at an offset from its centre; nothing where the map stays as it is.
inline constexpr int kMarkRadius = 3;
std::optional<MapColor> markPixel(int dx, int dy);

}  // namespace vimbrel::service
