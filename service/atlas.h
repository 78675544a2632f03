#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vimbrel::service {

struct GeoPoint {
    double lon = 0;
    double lat = 0;
};

using Ring = std::vector<GeoPoint>;

// One polygon: its outer ring and its holes, filled by the even-odd rule.
struct Polygon {
    std::vector<Ring> rings;
};

struct Line {
    std::vector<GeoPoint> points;
    bool border = false;  // between two countries; otherwise a coastline
};

// The drawable world: land to fill and lines to stroke. Longitudes along a
// ring or line are continuous, so one that crosses the antimeridian runs past
// +-180 instead of jumping; a ring around a pole is closed over the pole.
struct Atlas {
    std::vector<Polygon> land;
    std::vector<Line> lines;
};

// Reads a TopoJSON topology (as world-atlas ships it): land from its "land"
// object (or from "countries" when there is none), lines from the arcs of
// "countries" (an arc used by two countries is a border). Cuts along the
// antimeridian and a polar closure are left out of the lines. Throws Failure
// naming the problem when the text is not such a topology.
Atlas parseAtlas(std::string_view json);
Atlas loadAtlas(const std::string& path);

}  // namespace vimbrel::service
