#include "service/map_answer_cache.h"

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

std::shared_ptr<const std::string> MapAnswerCache::find(const MapAnswerKey& key) {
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
    std::lock_guard lock(mutex_);
    if (auto kept = findLocked(key)) return kept;
    answers_.emplace_front(key, gif);
    index_.emplace(std::move(key), answers_.begin());
    if (answers_.size() > capacity_) {
        index_.erase(answers_.back().first);
        answers_.pop_back();
    }
    return gif;
}

}  // namespace vimbrel::service
