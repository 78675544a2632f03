#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "service/cache_counts.h"
#include "service/gif_encode.h"

namespace vimbrel::service {

// What fixes a base map. The colour switch only picks the palette, so it is
// no part of it.
struct BaseMapKey {
    double lon;  // the centre; -0 is 0
    bool border;
    auto operator<=>(const BaseMapKey&) const = default;
};

// Base maps, drawn on first use and kept with their pixel data encoded ahead
// (BandedImage). The first request for a map draws it; requests for the same
// map meanwhile wait for that drawing instead of drawing it again. Beyond
// `capacity` maps the one drawn first is dropped first. A drawing that fails
// fails every request for that map while it is kept.
class BaseMapCache {
public:
    using Draw = std::function<IndexedImage(const BaseMapKey&)>;

    // Capacity 0 keeps one all the same: the map being drawn needs a place
    // where the requests waiting for it find it.
    BaseMapCache(std::size_t capacity, Draw draw);

    // May draw on the calling thread, or wait for another thread's drawing.
    std::shared_ptr<const BandedImage> get(double centreLon, bool border);

    // The map when it is kept and drawn, counted as a hit; otherwise null and
    // not counted (get() will count it). Never waits or draws.
    std::shared_ptr<const BandedImage> kept(double centreLon, bool border);

    // A hit is a map found kept or being drawn; a miss one drawn.
    CacheCounts counts() const { return counter_.counts(); }

private:
    using Pending = std::shared_future<std::shared_ptr<const BandedImage>>;

    std::size_t capacity_;
    Draw draw_;
    CacheCounter counter_;
    std::mutex mutex_;  // held only to find or add an entry, never while drawing
    std::map<BaseMapKey, Pending> maps_;
    std::deque<BaseMapKey> order_;  // oldest first
};

}  // namespace vimbrel::service
