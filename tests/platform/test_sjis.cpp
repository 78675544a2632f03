#include "platform/sjis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vimbrel {
namespace {

TEST(Sjis, LeadBytesAreTheTwoRangesOfCodePage932) {
    for (int c = 0; c < 256; ++c) {
        const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        EXPECT_EQ(sjis::isLeadByte(static_cast<unsigned char>(c)), lead) << "byte " << c;
    }
}

// The offsets of the single-byte characters a walk from the start visits.
std::vector<std::size_t> singleBytes(const std::string& text) {
    std::vector<std::size_t> at;
    sjis::forEachSingleByte(text, [&](std::size_t i, char c) {
        EXPECT_EQ(c, text[i]);
        at.push_back(i);
    });
    return at;
}

TEST(Sjis, WalkSkipsTheTrailByteOfEachDoubleByteCharacter) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::size_t> singleByteOffsets;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"single bytes only", "a\\b", {0, 1, 2}},
        // "表" is 0x95 0x5C: its trail byte is that of "\".
        {"trail byte 0x5C", "\x95\x5C\\", {2}},
        // 0xE0 0x40 is a character of the upper lead range; "|" after it stands alone.
        {"trail byte after a lead in the upper range", "\xE0\x40|", {2}},
        {"two lead bytes pair up", "\x81\x81\x81", {2}},
        {"lead byte at the end stands alone", "a\x95", {0, 1}},
        {"half-width katakana are single bytes", "\xB1\x5C", {0, 1}},
        {"0xA0 and 0xFD are not lead bytes", "\xA0\x5C\xFD\x5C", {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(singleBytes(c.text), c.singleByteOffsets);
    }
}

TEST(Sjis, CharLengthStopsAtTheGivenEnd) {
    const unsigned char text[] = {0x95, 0x5C};
    EXPECT_EQ(sjis::charLength(text, 0, 2), 2u);
    EXPECT_EQ(sjis::charLength(text, 0, 1), 1u);
    EXPECT_EQ(sjis::charLength(text, 1, 2), 1u);
}

}  // namespace
}  // namespace vimbrel
