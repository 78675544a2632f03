#pragma once

#include <string_view>
#include <vector>

namespace vimbrel::service {

struct Mark {
    double lat = 0;
    double lon = 0;
};

// What a map request asks for. Keys that are left out take these values.
struct MapRequest {
    bool color = false;   // land and sea in colour
    bool border = false;  // coastlines and country borders
    double lat = 0;       // centre latitude: the whole world is always shown, so it only has to be valid
    double lon = 0;       // centre meridian
    std::vector<Mark> marks;
};

inline constexpr std::size_t kMaxMarks = 64;

// Parses the segments after "/map/", e.g.
//   "color=1/border=1lat=35.70000/lon=139.76700/mark=35.1,139.2;-33.9,151.2/proj=rect/format=.gif".
// A segment may hold several keys glued together ("border=1lat=35.7"): values
// never contain a key name, so each key starts where the text before the next
// "=" ends in one. Keys: color and border (0 or 1), lat (-90..90), lon
// (-180..180), mark (LAT,LON pairs separated by ";"), proj (rect), format
// (.gif). Numbers are plain decimals. Empty segments are skipped. Throws
// Failure saying what is wrong: unknown or repeated key, bad or out-of-range value.
MapRequest parseMapRequest(std::string_view segments);

}  // namespace vimbrel::service
