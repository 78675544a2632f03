#include "service/atlas.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/failure.h"

namespace vimbrel::service {

namespace {

using nlohmann::json;

struct Topology {
    std::vector<std::vector<GeoPoint>> arcs;
};

// A point off the globe (or not finite) would make the longitude unwrapping
// below loop for ever and the drawing convert huge values to pixels. Some
// topologies count longitudes 0..360, so up to a whole turn either way passes.
GeoPoint checkedPoint(double lon, double lat) {
    constexpr double eps = 1e-6;
    if (!(std::abs(lon) <= 360 + eps && std::abs(lat) <= 90 + eps))
        throw Failure("point (" + std::to_string(lon) + ", " + std::to_string(lat) + ") lies off the globe");
    return {lon, lat};
}

std::vector<std::vector<GeoPoint>> decodeArcs(const json& topo) {
    double sx = 1, sy = 1, tx = 0, ty = 0;
    bool quantized = topo.contains("transform");
    if (quantized) {
        const json& t = topo.at("transform");
        sx = t.at("scale").at(0).get<double>();
        sy = t.at("scale").at(1).get<double>();
        tx = t.at("translate").at(0).get<double>();
        ty = t.at("translate").at(1).get<double>();
    }
    std::vector<std::vector<GeoPoint>> arcs;
    for (const json& arc : topo.at("arcs")) {
        std::vector<GeoPoint> points;
        double x = 0, y = 0;
        for (const json& p : arc) {
            // Quantized arcs are delta-encoded integers.
            if (quantized) {
                x += p.at(0).get<double>();
                y += p.at(1).get<double>();
                points.push_back(checkedPoint(x * sx + tx, y * sy + ty));
            } else {
                points.push_back(checkedPoint(p.at(0).get<double>(), p.at(1).get<double>()));
            }
        }
        arcs.push_back(std::move(points));
    }
    return arcs;
}

std::size_t arcIndex(long long ref, std::size_t count) {
    long long i = ref < 0 ? ~ref : ref;  // a negative reference is the arc reversed
    if (i < 0 || static_cast<std::size_t>(i) >= count) throw Failure("arc reference " + std::to_string(ref) + " out of range");
    return static_cast<std::size_t>(i);
}

// `lon` moved by whole turns to lie within half a turn of `prev`.
double nearestTurn(double lon, double prev) {
    return lon - 360 * std::round((lon - prev) / 360);
}

// A ring or line that winds round the globe more than once is no map of it
// (and would be drawn at ever more offsets).
void checkSpan(const std::vector<GeoPoint>& points) {
    if (points.empty()) return;
    auto [lo, hi] = std::minmax_element(points.begin(), points.end(),
                                        [](GeoPoint a, GeoPoint b) { return a.lon < b.lon; });
    if (hi->lon - lo->lon > 720) throw Failure("a ring winds round the globe more than once");
}

// Longitudes along a ring made continuous (no jump of more than half the
// world between neighbours), so a ring across the antimeridian stays in one
// piece. A ring that then ends a whole turn away from its start goes round a
// pole: it is closed over that pole.
Ring unwrapRing(const Ring& raw) {
    Ring ring;
    double latSum = 0;
    for (GeoPoint p : raw) {
        if (!ring.empty()) p.lon = nearestTurn(p.lon, ring.back().lon);
        latSum += p.lat;
        ring.push_back(p);
    }
    if (ring.size() > 2 && std::abs(ring.back().lon - ring.front().lon) > 180) {
        double pole = latSum < 0 ? -90 : 90;
        GeoPoint last = ring.back();
        ring.push_back({last.lon, pole});
        ring.push_back({ring.front().lon, pole});
    }
    return ring;
}

Ring assembleRing(const json& refs, const std::vector<std::vector<GeoPoint>>& arcs) {
    Ring ring;
    for (const json& r : refs) {
        long long ref = r.get<long long>();
        const auto& arc = arcs[arcIndex(ref, arcs.size())];
        std::size_t n = arc.size();
        for (std::size_t k = 0; k < n; ++k) {
            // Consecutive arcs share their joining point.
            if (k == 0 && !ring.empty()) continue;
            ring.push_back(ref < 0 ? arc[n - 1 - k] : arc[k]);
        }
    }
    Ring unwrapped = unwrapRing(ring);
    checkSpan(unwrapped);
    return unwrapped;
}

// Collects the polygons of a geometry and counts how often each arc is used.
void collect(const json& geometry, const std::vector<std::vector<GeoPoint>>& arcs, std::vector<Polygon>& polygons,
             std::vector<int>& uses) {
    const std::string type = geometry.at("type").get<std::string>();
    auto polygon = [&](const json& rings) {
        Polygon p;
        for (const json& refs : rings) {
            for (const json& r : refs) ++uses[arcIndex(r.get<long long>(), arcs.size())];
            p.rings.push_back(assembleRing(refs, arcs));
        }
        polygons.push_back(std::move(p));
    };
    if (type == "GeometryCollection") {
        for (const json& g : geometry.at("geometries")) collect(g, arcs, polygons, uses);
    } else if (type == "Polygon") {
        polygon(geometry.at("arcs"));
    } else if (type == "MultiPolygon") {
        for (const json& rings : geometry.at("arcs")) polygon(rings);
    }
    // Points, lines and null geometries have no area: nothing to fill.
}

// Segments that are no real coast or border: cuts along the antimeridian and
// closures along a pole.
bool isArtificial(GeoPoint a, GeoPoint b) {
    constexpr double eps = 1e-6;
    if (std::abs(a.lon) >= 180 - eps && std::abs(b.lon) >= 180 - eps && a.lon * b.lon > 0) return true;
    return std::abs(a.lat) >= 89.99 && std::abs(b.lat) >= 89.99;
}

// The arc as lines without its artificial segments, longitudes made
// continuous like a ring's.
void addLines(const std::vector<GeoPoint>& arc, bool border, std::vector<Line>& lines) {
    Line line{{}, border};
    for (std::size_t k = 0; k < arc.size(); ++k) {
        GeoPoint p = arc[k];
        if (k > 0 && isArtificial(arc[k - 1], arc[k])) {
            checkSpan(line.points);
            if (line.points.size() > 1) lines.push_back(line);
            line.points.clear();
        }
        if (!line.points.empty()) p.lon = nearestTurn(p.lon, line.points.back().lon);
        line.points.push_back(p);
    }
    checkSpan(line.points);
    if (line.points.size() > 1) lines.push_back(std::move(line));
}

}  // namespace

Atlas parseAtlas(std::string_view text) {
    try {
        json topo = json::parse(text);
        if (topo.value("type", "") != "Topology") throw Failure("not a TopoJSON topology");
        const json& objects = topo.at("objects");
        if (!objects.contains("countries") && !objects.contains("land"))
            throw Failure("neither a \"countries\" nor a \"land\" object");
        auto arcs = decodeArcs(topo);

        Atlas atlas;
        std::vector<int> uses(arcs.size(), 0);
        std::vector<int> landUses(arcs.size(), 0);
        collect(objects.contains("land") ? objects.at("land") : objects.at("countries"), arcs, atlas.land, landUses);
        if (objects.contains("countries")) {
            std::vector<Polygon> countries;
            collect(objects.at("countries"), arcs, countries, uses);
        } else {
            uses = landUses;
        }
        for (std::size_t i = 0; i < arcs.size(); ++i)
            if (uses[i] > 0) addLines(arcs[i], uses[i] > 1, atlas.lines);
        return atlas;
    } catch (const json::exception& e) {
        throw Failure(std::string("not a usable TopoJSON topology: ") + e.what());
    } catch (const Failure& e) {
        throw Failure(std::string("not a usable TopoJSON topology: ") + e.what());
    }
}

Atlas loadAtlas(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("cannot open the map data " + path);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) throw Failure("cannot read the map data " + path);
    try {
        return parseAtlas(text.str());
    } catch (const Failure& e) {
        throw Failure(path + ": " + e.what());
    }
}

}  // namespace vimbrel::service
