#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "service/cache_counts.h"
#include "service/map_request.h"

namespace vimbrel::service {

// What fixes an encoded map: its palette, base and the pixels its marks land
// on, so requests that differ only in digits within a pixel share one.
struct MapAnswerKey {
    bool color;
    bool border;
    double lon;  // the centre; -0 is 0
    std::vector<std::pair<int, int>> marks;  // in drawing order: a later rim covers an earlier fill
    auto operator<=>(const MapAnswerKey&) const = default;
};

MapAnswerKey mapAnswerKey(const MapRequest& request);

// Encoded maps (GIFs), the least recently asked for dropped first. A kept
// answer is a shared immutable string: the lock is held only to find or add
// one, never while encoding.
class MapAnswerCache {
public:
    explicit MapAnswerCache(std::size_t capacity);  // 0: keeps none

    // The kept answer, now the most recently asked for; null when none is kept.
    std::shared_ptr<const std::string> find(const MapAnswerKey& key);

    // Keeps `gif` as the most recently asked for answer and returns it. Two
    // requests that miss the same map at once both encode it: the second
    // finds the first's answer kept, which stays and is returned instead.
    std::shared_ptr<const std::string> keep(MapAnswerKey key, std::shared_ptr<const std::string> gif);

    // A hit is an answer found kept; a miss one that had to be encoded and
    // was handed to keep(). So each map request counts once, however often
    // it was looked for.
    CacheCounts counts() const { return counter_.counts(); }

private:
    using Entry = std::pair<MapAnswerKey, std::shared_ptr<const std::string>>;
    std::shared_ptr<const std::string> findLocked(const MapAnswerKey& key);
    std::atomic<std::uint32_t>& kept(const MapAnswerKey& key);

    // How many kept answers' keys hash to each slot, changed under the lock
    // and read without it: most maps asked for are not kept (a mark lands on
    // any of 131,072 pixels), and a slot at 0 tells so without the lock and
    // the walk through the index. A find racing a keep may miss the answer
    // being kept, as it may when it takes the lock first.
    static constexpr std::size_t kSlots = 4096;
    std::array<std::atomic<std::uint32_t>, kSlots> keptPerSlot_{};

    std::size_t capacity_;
    CacheCounter counter_;
    std::mutex mutex_;
    std::list<Entry> answers_;  // most recently asked for first
    std::map<MapAnswerKey, std::list<Entry>::iterator> index_;
};

}  // namespace vimbrel::service
