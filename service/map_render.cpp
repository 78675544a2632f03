#include "service/map_render.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vimbrel::service {

namespace {

constexpr Rgb kWhite{255, 255, 255};

// Offsets (in whole map widths) at which a shape spanning [minX, maxX] shows
// on the map: longitudes are continuous, so a shape may run past either edge.
std::vector<int> wrapOffsets(double minX, double maxX) {
    std::vector<int> offsets;
    for (int k = static_cast<int>(std::floor(-maxX / kMapWidth)) - 1; k <= static_cast<int>(std::ceil(-minX / kMapWidth)) + 1;
         ++k) {
        double lo = minX + k * kMapWidth, hi = maxX + k * kMapWidth;
        if (hi >= 0 && lo < kMapWidth) offsets.push_back(k * kMapWidth);
    }
    return offsets;
}

struct Point {
    double x, y;
};

void fillPolygon(IndexedImage& image, const std::vector<std::vector<Point>>& rings, std::uint8_t color) {
    double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
    for (const auto& ring : rings)
        for (Point p : ring) {
            minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
        }
    if (!(minX <= maxX)) return;
    const std::vector<int> offsets = wrapOffsets(minX, maxX);
    int y0 = std::max(0, static_cast<int>(std::floor(minY - 0.5))), y1 = std::min(kMapHeight - 1, static_cast<int>(std::ceil(maxY)));
    std::vector<double> crossings;
    for (int y = y0; y <= y1; ++y) {
        const double yc = y + 0.5;  // a pixel is inside when its centre is
        crossings.clear();
        for (const auto& ring : rings) {
            for (std::size_t i = 0, n = ring.size(); i < n; ++i) {
                Point a = ring[i], b = ring[(i + 1) % n];
                if ((a.y <= yc) != (b.y <= yc)) crossings.push_back(a.x + (yc - a.y) * (b.x - a.x) / (b.y - a.y));
            }
        }
        std::sort(crossings.begin(), crossings.end());
        for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
            for (int off : offsets) {
                int from = std::max(0, static_cast<int>(std::ceil(crossings[i] + off - 0.5)));
                int to = std::min(kMapWidth, static_cast<int>(std::ceil(crossings[i + 1] + off - 0.5)));
                for (int x = from; x < to; ++x) image.at(x, y) = color;
            }
        }
    }
}

void plot(IndexedImage& image, int x, int y, std::uint8_t color) {
    if (x >= 0 && x < kMapWidth && y >= 0 && y < kMapHeight) image.at(x, y) = color;
}

// Bresenham between the pixels holding the two points.
void strokeSegment(IndexedImage& image, Point a, Point b, int off, std::uint8_t color) {
    int x0 = static_cast<int>(std::floor(a.x)) + off, y0 = static_cast<int>(std::floor(a.y));
    int x1 = static_cast<int>(std::floor(b.x)) + off, y1 = static_cast<int>(std::floor(b.y));
    y0 = std::clamp(y0, 0, kMapHeight - 1), y1 = std::clamp(y1, 0, kMapHeight - 1);
    int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        plot(image, x0, y0, color);
        if (x0 == x1 && y0 == y1) return;
        int e2 = 2 * err;
        if (e2 >= dy) err += dy, x0 += sx;
        if (e2 <= dx) err += dx, y0 += sy;
    }
}

void strokeLine(IndexedImage& image, const std::vector<Point>& points, std::uint8_t color) {
    double minX = INFINITY, maxX = -INFINITY;
    for (Point p : points) minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    for (int off : wrapOffsets(minX, maxX))
        for (std::size_t i = 0; i + 1 < points.size(); ++i) strokeSegment(image, points[i], points[i + 1], off, color);
}

std::vector<Point> project(const std::vector<GeoPoint>& geo, double centreLon) {
    std::vector<Point> out;
    out.reserve(geo.size());
    for (GeoPoint g : geo) out.push_back({mapX(g.lon, centreLon), mapY(g.lat)});
    return out;
}

}  // namespace

const Palette& mapPalette(bool color) {
    static const Palette colored{{{170, 205, 235}, {225, 220, 180}, {60, 100, 150}, {150, 140, 130},
                                  {230, 30, 30}, {60, 0, 0}, kWhite, kWhite}};
    static const Palette plain{{{255, 255, 255}, {225, 225, 225}, {90, 90, 90}, {160, 160, 160},
                                {230, 30, 30}, {60, 0, 0}, kWhite, kWhite}};
    return color ? colored : plain;
}

IndexedImage renderBaseMap(const Atlas& atlas, double centreLon, bool lines) {
    IndexedImage image;
    for (const Polygon& polygon : atlas.land) {
        std::vector<std::vector<Point>> rings;
        for (const Ring& ring : polygon.rings) rings.push_back(project(ring, centreLon));
        fillPolygon(image, rings, kLand);
    }
    if (lines) {
        // Coastlines over borders where they meet.
        for (bool border : {true, false})
            for (const Line& line : atlas.lines)
                if (line.border == border) strokeLine(image, project(line.points, centreLon), border ? kBorder : kCoast);
    }
    return image;
}

std::optional<MapColor> markPixel(int dx, int dy) {
    int d2 = dx * dx + dy * dy;
    if (d2 <= 4) return kMarkFill;
    if (d2 <= 10) return kMarkEdge;
    return std::nullopt;
}

void drawMark(IndexedImage& image, Pixel at) {
    for (int dy = -kMarkRadius; dy <= kMarkRadius; ++dy) {
        int y = at.y + dy;
        if (y < 0 || y >= image.height) continue;
        for (int dx = -kMarkRadius; dx <= kMarkRadius; ++dx)
            if (auto c = markPixel(dx, dy)) image.at(((at.x + dx) % image.width + image.width) % image.width, y) = *c;
    }
}

}  // namespace vimbrel::service
