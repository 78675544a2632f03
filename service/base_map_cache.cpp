/*
 * Keeps base maps as shared futures keyed by centre and border, so one thread draws a map while
 * others asking for it wait on that same future. get() adds a promise's future under the lock,
 * draws outside it, then fulfils the promise; kept() only looks. order_ records insertion so the
 * oldest key is dropped once capacity is passed.
 */
#include "service/base_map_cache.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace vimbrel::service {

BaseMapCache::BaseMapCache(std::size_t capacity, Draw draw)
    : capacity_(std::max<std::size_t>(capacity, 1)), draw_(std::move(draw)) {}

std::shared_ptr<const BandedImage> BaseMapCache::kept(double centreLon, bool border) {
    const BaseMapKey key{centreLon == 0 ? 0.0 : centreLon, border};
    std::lock_guard lock(mutex_);
    auto it = maps_.find(key);
    // A drawing still under way counts as not kept; wait_for with zero only checks.
    if (it == maps_.end() || it->second.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return nullptr;
    try {
        std::shared_ptr<const BandedImage> map = it->second.get();
        counter_.hit();
        return map;
    } catch (...) {
        return nullptr;  // a failed drawing: get() fails the request
    }
}

std::shared_ptr<const BandedImage> BaseMapCache::get(double centreLon, bool border) {
    // -0 becomes +0, so the key given to draw_ never carries a negative zero.
    const BaseMapKey key{centreLon == 0 ? 0.0 : centreLon, border};
    std::promise<std::shared_ptr<const BandedImage>> drawing;
    Pending pending;
    bool mine = false;
    {
        std::lock_guard lock(mutex_);
        if (auto it = maps_.find(key); it != maps_.end()) {
            pending = it->second;
            counter_.hit();
        } else {
            pending = drawing.get_future().share();
            maps_.emplace(key, pending);
            order_.push_back(key);
            if (order_.size() > capacity_) {
                // Each waiter holds its own copy of the shared future, so dropping the oldest
                // entry does not cut off a drawing anyone waits on.
                maps_.erase(order_.front());
                order_.pop_front();
            }
            mine = true;
            counter_.miss();
        }
    }
    if (mine) {
        try {
            // Runs without the lock; a thrown error is stored, so every waiter's get() rethrows
            // it.
            drawing.set_value(std::make_shared<const BandedImage>(draw_(key)));
        } catch (...) {
            drawing.set_exception(std::current_exception());
        }
    }
    return pending.get();
}

}  // namespace vimbrel::service
