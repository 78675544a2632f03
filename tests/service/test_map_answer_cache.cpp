// The service's kept map answers: what makes two requests one map, and which
// answers stay when there are more than it keeps.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "service/map_answer_cache.h"
#include "service/map_request.h"

namespace vimbrel::test {
namespace {

using namespace vimbrel::service;

MapAnswerKey keyOf(const std::string& segments) {
    return mapAnswerKey(parseMapRequest(segments));
}

std::shared_ptr<const std::string> gif(const std::string& text) {
    return std::make_shared<const std::string>(text);
}

struct KeyCase {
    std::string name, a, b;
    bool same;
};

TEST(MapAnswerKeys, OneKeyExactlyForOnePicture) {
    const std::string head = "color=1/border=1/lon=139.767/";
    for (const KeyCase& c : std::vector<KeyCase>{
             {"digits within a pixel", head + "mark=37.422,-122.085", head + "mark=37.43,-122.08", true},
             {"minus zero centre", "lon=-0/mark=1,2", "lon=0/mark=1,2", true},
             {"centre latitude", "lat=10/mark=1,2", "lat=-20/mark=1,2", true},
             {"projection and format", "mark=1,2/proj=rect/format=.gif", "mark=1,2", true},
             {"glued keys", "color=1/border=1lat=35.7/lon=0", "color=1/border=1/lon=0", true},
             {"palette", "color=1/mark=1,2", "color=0/mark=1,2", false},
             {"lines", "border=1/mark=1,2", "border=0/mark=1,2", false},
             {"centre", "lon=10/mark=1,2", "lon=11/mark=1,2", false},
             {"another pixel", head + "mark=37.422,-122.085", head + "mark=37.422,-121", false},
             {"mark order", "mark=1,2;30,40", "mark=30,40;1,2", false},
             {"a second mark on the same pixel", "mark=1,2", "mark=1,2;1,2", false},
             {"no mark", "mark=1,2", "", false}}) {
        EXPECT_EQ(keyOf(c.a) == keyOf(c.b), c.same) << c.name;
    }
}

TEST(MapAnswerCaches, TheLeastRecentlyAskedForGoesFirst) {
    MapAnswerCache cache(3);
    auto a = cache.keep(keyOf("mark=10,0"), gif("a"));
    auto b = cache.keep(keyOf("mark=20,0"), gif("b"));
    auto c = cache.keep(keyOf("mark=30,0"), gif("c"));
    EXPECT_EQ(cache.find(keyOf("mark=10,0")), a);  // a is now the most recent: b goes first
    cache.keep(keyOf("mark=40,0"), gif("d"));
    EXPECT_EQ(cache.find(keyOf("mark=20,0")), nullptr);
    EXPECT_EQ(cache.find(keyOf("mark=30,0")), c);
    EXPECT_EQ(cache.find(keyOf("mark=10,0")), a);
    EXPECT_NE(cache.find(keyOf("mark=40,0")), nullptr);
    cache.keep(keyOf("mark=50,0"), gif("e"));  // c was asked for longest ago
    EXPECT_EQ(cache.find(keyOf("mark=30,0")), nullptr);
    EXPECT_EQ(cache.find(keyOf("mark=10,0")), a);
    EXPECT_EQ(*b, "b");  // a dropped answer stays whole for whoever still holds it
}

TEST(MapAnswerCaches, AnAnswerKeptMeanwhileWins) {
    MapAnswerCache cache(2);
    auto first = cache.keep(keyOf("mark=10,0"), gif("first"));
    cache.keep(keyOf("mark=20,0"), gif("other"));
    // A second request that encoded the same map gets the first's answer, now the most recent.
    EXPECT_EQ(cache.keep(keyOf("mark=10,0"), gif("second")), first);
    EXPECT_EQ(*cache.find(keyOf("mark=10,0")), "first");
    cache.keep(keyOf("mark=30,0"), gif("third"));
    EXPECT_EQ(cache.find(keyOf("mark=10,0")), first);
    EXPECT_EQ(cache.find(keyOf("mark=20,0")), nullptr);
}

// Far more keys than the cache has quick slots, kept and dropped: whatever
// shares a slot, every kept answer is found and no dropped one.
TEST(MapAnswerCaches, ManyKeysSharingSlotsAreFoundWhileKept) {
    MapAnswerCache cache(300);
    std::vector<MapAnswerKey> keys;
    for (int i = 0; i < 10000; ++i)
        keys.push_back(keyOf("mark=" + std::to_string(i % 180 - 90) + "," + std::to_string(i / 180 * 3 - 180)));
    for (const MapAnswerKey& key : keys) cache.keep(key, gif("x"));
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(cache.find(keys[i]) != nullptr, i >= keys.size() - 300) << i;
}

TEST(MapAnswerCaches, NoneKeptWithRoomForNone) {
    MapAnswerCache cache(0);
    auto x = gif("x");
    EXPECT_EQ(cache.keep(keyOf("mark=10,0"), x), x);
    EXPECT_EQ(cache.find(keyOf("mark=10,0")), nullptr);
}

}  // namespace
}  // namespace vimbrel::test
