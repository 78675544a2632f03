#include "service/map_answer_cache.h"

#include <bit>

#include "service/map_projection.h"

namespace vimbrel::service {

MapAnswerKey mapAnswerKey(const MapRequest& request) {
    MapAnswerKey key{request.color, request.border, request.lon == 0 ? 0.0 : request.lon, {}};
    key.marks.reserve(request.marks.size());
    for (const Mark& m : request.marks) {
        Pixel p = pixelOf(m.lat, m.lon, key.lon);
        key.marks.emplace_back(p.x, p.y);
    }
    return key;
}

MapAnswerCache::MapAnswerCache(std::size_t capacity) : capacity_(capacity) {}

std::atomic<std::uint32_t>& MapAnswerCache::kept(const MapAnswerKey& key) {
    std::uint64_t h = (key.color ? 1u : 0u) | (key.border ? 2u : 0u);
    h = h * 0x9E3779B97F4A7C15ull ^ std::bit_cast<std::uint64_t>(key.lon);
    for (const auto& [x, y] : key.marks) h = (h ^ (static_cast<std::uint64_t>(x) << 32 | static_cast<std::uint32_t>(y))) * 0x9E3779B97F4A7C15ull;
    return keptPerSlot_[(h >> 40) % kSlots];
}

std::shared_ptr<const std::string> MapAnswerCache::find(const MapAnswerKey& key) {
    if (kept(key).load(std::memory_order_relaxed) == 0) return nullptr;
    std::lock_guard lock(mutex_);
    auto kept = findLocked(key);
    if (kept) counter_.hit();
    return kept;
}

std::shared_ptr<const std::string> MapAnswerCache::findLocked(const MapAnswerKey& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    answers_.splice(answers_.begin(), answers_, it->second);
    return it->second->second;
}

std::shared_ptr<const std::string> MapAnswerCache::keep(MapAnswerKey key, std::shared_ptr<const std::string> gif) {
    counter_.miss();
    if (capacity_ == 0) return gif;
    std::atomic<std::uint32_t>& slot = kept(key);
    std::lock_guard lock(mutex_);
    auto [it, added] = index_.try_emplace(std::move(key));
    if (!added) {
        answers_.splice(answers_.begin(), answers_, it->second);
        return it->second->second;
    }
    try {
        answers_.emplace_front(it->first, gif);
    } catch (...) {
        index_.erase(it);
        throw;
    }
    it->second = answers_.begin();
    slot.fetch_add(1, std::memory_order_relaxed);
    if (answers_.size() > capacity_) {
        kept(answers_.back().first).fetch_sub(1, std::memory_order_relaxed);
        index_.erase(answers_.back().first);
        answers_.pop_back();
    }
    return gif;
}

}  // namespace vimbrel::service
