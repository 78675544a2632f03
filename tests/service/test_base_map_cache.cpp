// The service's kept base maps: drawn once however many ask at the same time,
// the oldest dropped first, and a failed drawing reported to all who wait for it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/failure.h"
#include "service/base_map_cache.h"

namespace vimbrel::test {
namespace {

using namespace vimbrel::service;
using namespace std::chrono_literals;

// A drawing function that notes what it draws. With hold(), the next drawing
// stops until release(), so that other requests come while it runs.
class Drawings {
public:
    BaseMapCache::Draw draw(const char* failure = nullptr) {
        return [this, failure](const BaseMapKey& key) {
            std::shared_future<void> gate;
            {
                std::lock_guard lock(mutex_);
                drawn_.push_back(key);
                gate = gate_;
                gate_ = {};
            }
            if (gate.valid()) {
                started_.set_value();
                gate.wait();
            }
            if (failure) throw Failure(failure);
            return IndexedImage{};
        };
    }
    void hold() { gate_ = release_.get_future().share(); }
    // Waits until the held drawing has begun (bounded only against a hang).
    bool heldStarted() { return started_.get_future().wait_for(60s) == std::future_status::ready; }
    void release() { release_.set_value(); }

    std::vector<BaseMapKey> drawn() {
        std::lock_guard lock(mutex_);
        return drawn_;
    }

private:
    std::mutex mutex_;
    std::vector<BaseMapKey> drawn_;
    std::promise<void> release_, started_;
    std::shared_future<void> gate_;
};

TEST(BaseMapCaches, TheFirstRequestDrawsTheOthersWaitForIt) {
    Drawings drawings;
    BaseMapCache cache(4, drawings.draw());
    drawings.hold();
    std::vector<std::shared_ptr<const BandedImage>> seen(8);
    std::vector<std::thread> threads;
    threads.emplace_back([&] { seen[0] = cache.get(12.5, true); });
    const bool started = drawings.heldStarted();
    for (std::size_t i = 1; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = cache.get(12.5, true); });

    // The drawing runs outside the lock: another map is drawn meanwhile.
    auto other = std::async(std::launch::async, [&] { return cache.get(13, true); });
    const bool otherDrawn = other.wait_for(60s) == std::future_status::ready;
    drawings.release();
    for (auto& t : threads) t.join();
    ASSERT_TRUE(started);
    ASSERT_TRUE(otherDrawn) << "a second map waited for the first one's drawing";

    for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
    EXPECT_NE(other.get(), seen[0]);
    EXPECT_EQ(drawings.drawn(), (std::vector<BaseMapKey>{{12.5, true}, {13, true}}));
}

TEST(BaseMapCaches, TheOldestDrawnIsDroppedFirst) {
    struct Step {
        double lon;
        bool border;
        bool draws;
    };
    Drawings drawings;
    BaseMapCache cache(2, drawings.draw());
    std::size_t step = 0;
    for (const Step& s : std::vector<Step>{{0, true, true},
                                           {0, false, true},
                                           {-0.0, true, false},  // -0 is 0, and kept
                                           {10, true, true},     // drops (0, lines), though just asked for
                                           {0, false, false},
                                           {0, true, true},      // drops (0, no lines)
                                           {10, true, false},
                                           {0, false, true}}) {
        const std::size_t before = drawings.drawn().size();
        cache.get(s.lon, s.border);
        EXPECT_EQ(drawings.drawn().size() - before, s.draws ? 1u : 0u) << "step " << step;
        ++step;
    }
    EXPECT_EQ(drawings.drawn().at(2).lon, 10);
    EXPECT_FALSE(std::signbit(drawings.drawn().at(3).lon));  // drawn for 0, never -0
}

TEST(BaseMapCaches, RoomForNoneStillKeepsOne) {
    Drawings drawings;
    BaseMapCache cache(0, drawings.draw());
    auto a = cache.get(0, true);
    EXPECT_EQ(cache.get(0, true), a);
    cache.get(5, true);
    cache.get(0, true);
    EXPECT_EQ(drawings.drawn().size(), 3u);
}

TEST(BaseMapCaches, AFailedDrawingFailsEveryoneWaitingForIt) {
    Drawings drawings;
    BaseMapCache cache(4, drawings.draw("the atlas has no land"));
    drawings.hold();
    auto first = std::async(std::launch::async, [&] { return cache.get(0, true); });
    const bool started = drawings.heldStarted();
    auto second = std::async(std::launch::async, [&] { return cache.get(0, true); });
    drawings.release();
    ASSERT_TRUE(started);
    for (auto* f : {&first, &second}) {
        try {
            f->get();
            ADD_FAILURE() << "no failure";
        } catch (const Failure& e) {
            EXPECT_STREQ(e.what(), "the atlas has no land");
        }
    }
    EXPECT_EQ(drawings.drawn().size(), 1u);
}

}  // namespace
}  // namespace vimbrel::test
