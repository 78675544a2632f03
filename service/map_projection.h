#pragma once

namespace vimbrel::service {

// The map is the whole world in the equirectangular projection, 512 x 256
// pixels, with the meridian `centreLon` running down the middle.
inline constexpr int kMapWidth = 512;
inline constexpr int kMapHeight = 256;

// Continuous map coordinates, in pixels from the top-left corner. mapX is not
// wrapped: longitudes west of centreLon - 180 give negative values.
double mapX(double lon, double centreLon);
double mapY(double lat);

struct Pixel {
    int x = 0;
    int y = 0;
    bool operator==(const Pixel&) const = default;
};

// The pixel that holds (lat, lon):
//   u = (lon - centreLon + 180) / 360, reduced modulo 1 into [0, 1)
//   x = floor(512 u)
//   y = floor(256 (90 - lat) / 180), clamped to 0..255 (so lat -90 is row 255)
// Pixel x covers the longitudes from centreLon - 180 + 360 x / 512 up to, not
// including, the next column; the centre meridian starts column 256.
Pixel pixelOf(double lat, double lon, double centreLon);

}  // namespace vimbrel::service
