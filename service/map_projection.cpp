#include "service/map_projection.h"

#include <algorithm>
#include <cmath>

namespace vimbrel::service {

double mapX(double lon, double centreLon) {
    return (lon - centreLon + 180.0) * kMapWidth / 360.0;
}

double mapY(double lat) {
    return (90.0 - lat) * kMapHeight / 180.0;
}

Pixel pixelOf(double lat, double lon, double centreLon) {
    double u = (lon - centreLon + 180.0) / 360.0;
    u -= std::floor(u);
    int x = static_cast<int>(std::floor(u * kMapWidth));
    if (x >= kMapWidth) x = kMapWidth - 1;  // u just below 1 rounded up: still the last column
    int y = static_cast<int>(std::floor((90.0 - lat) / 180.0 * kMapHeight));
    return {x, std::clamp(y, 0, kMapHeight - 1)};
}

}  // namespace vimbrel::service
