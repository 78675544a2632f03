#pragma once

#include <atomic>
#include <cstdint>

namespace vimbrel::service {

struct CacheCounts {
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
};

// Hits and misses of one cache, counted without a lock of their own.
class CacheCounter {
public:
    void hit() { hits_.fetch_add(1, std::memory_order_relaxed); }
    void miss() { misses_.fetch_add(1, std::memory_order_relaxed); }
    CacheCounts counts() const { return {hits_.load(std::memory_order_relaxed), misses_.load(std::memory_order_relaxed)}; }

private:
    std::atomic<std::uint64_t> hits_{0}, misses_{0};
};

}  // namespace vimbrel::service
