/*
 * Tests the wake signal, the state that carries one lookup's answer, the system resolver and the
 * dotted IPv4 parser. A WakeSignal's descriptor turns readable once raised and stays readable
 * while it is only looked at. ResolveState keeps the first answer handed to complete and raises
 * its own descriptor then, so a lookup started on a resolver is awaited with waitReady on that
 * descriptor before answer() or found() is read. Each wait allows up to 60000 ms so a slow system
 * resolver does not fail a test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/event_wait.h"
#include "platform/poll_one.h"
#include "platform/resolver.h"
#include "platform/wake_signal.h"
#include "platform_system/sockets.h"

namespace vimbrel {
namespace {

// A zero timeout makes pollOne only report the present state, never block; true only when it
// reports a ready descriptor.
bool readableNow(int fd) { return pollOne(fd, POLLIN, 0) > 0; }

TEST(WakeSignalTest, BecomesReadableWhenRaisedAndStaysSo) {
    WakeSignal signal;
    EXPECT_FALSE(readableNow(signal.fd()));
    signal.raise();
    EXPECT_TRUE(readableNow(signal.fd()));
    // A second raise while already raised must leave the descriptor readable.
    signal.raise();
    EXPECT_TRUE(readableNow(signal.fd()));
    EXPECT_TRUE(readableNow(signal.fd())) << "a look must not take the signal away";
}

TEST(WakeSignalTest, ARaiseOnAnotherThreadEndsAWait) {
    WakeSignal signal;
    // The raise may land before or after waitReady starts; either way the wait must return true,
    // since a raised signal stays readable. The join comes after the wait so the thread is done
    // before the signal goes out of scope.
    std::thread raiser([&] { signal.raise(); });
    EXPECT_TRUE(waitReady(defaultWait(), signal.fd(), POLLIN, 60000));
    raiser.join();
}

TEST(ResolveStateTest, HasNoAnswerUntilCompleteAndTheFirstAnswerWins) {
    ResolveState state;
    EXPECT_FALSE(state.answer());
    EXPECT_FALSE(readableNow(state.fd()));
    in_addr first{}, second{};
    ASSERT_TRUE(parseDottedIpv4("192.0.2.1", first));
    ASSERT_TRUE(parseDottedIpv4("192.0.2.2", second));
    // The second complete must be ignored: the answer stays the one-address list holding first.
    state.complete({first});
    state.complete({second});
    ASSERT_TRUE(state.answer());
    ASSERT_EQ(state.answer()->size(), 1u);
    EXPECT_EQ(state.answer()->front().s_addr, first.s_addr);
    EXPECT_TRUE(readableNow(state.fd()));
}

TEST(SystemResolverTest, LooksUpLocalhostOffTheCallersThread) {
    // start returns at once with a shared state; the lookup itself runs on another thread and the
    // state's descriptor turns readable when its answer is in.
    std::shared_ptr<ResolveState> lookup = systemResolver().start("localhost");
    ASSERT_TRUE(waitReady(defaultWait(), lookup->fd(), POLLIN, 60000));
    ASSERT_TRUE(lookup->answer());
    in_addr loopback{};
    ASSERT_TRUE(parseDottedIpv4("127.0.0.1", loopback));
    ASSERT_FALSE(lookup->answer()->empty());
    EXPECT_EQ(lookup->answer()->front().s_addr, loopback.s_addr);
}

// The length of 18 keeps the NUL and ".example" in the name; a present but empty answer means the
// lookup finished and found nothing.
TEST(SystemResolverTest, ANameWithANulFindsNothing) {
    // Cut at the NUL it would be "localhost", another host than the one asked for.
    std::shared_ptr<ResolveState> lookup = systemResolver().start(std::string("localhost\0.example", 18));
    ASSERT_TRUE(waitReady(defaultWait(), lookup->fd(), POLLIN, 60000));
    ASSERT_TRUE(lookup->answer());
    EXPECT_TRUE(lookup->answer()->empty());
}

TEST(SystemResolverTest, ABoundResolverRefusesALookupBeyondItsBoundAtOnce) {
    // A bound of 0 leaves room for no lookup, so start must refuse at once: found() already holds
    // an answer with no addresses and an error naming "too many", without any wait on the
    // descriptor.
    SystemResolver none(AddressKinds::Ipv4AndIpv6, 0);
    std::shared_ptr<ResolveState> lookup = none.start("localhost");
    const std::optional<LookupAnswer> answer = lookup->found();
    ASSERT_TRUE(answer) << "a refused lookup must not wait for a thread";
    EXPECT_TRUE(answer->addresses.empty());
    EXPECT_NE(answer->error.find("too many"), std::string::npos) << answer->error;
}

TEST(SystemResolverTest, BothKindsFindLocalhostAsLoopbackAndNothingTwice) {
    SystemResolver both(AddressKinds::Ipv4AndIpv6);
    std::shared_ptr<ResolveState> lookup = both.start("localhost");
    ASSERT_TRUE(waitReady(defaultWait(), lookup->fd(), POLLIN, 60000));
    const std::optional<LookupAnswer> answer = lookup->found();
    ASSERT_TRUE(answer);
    const std::vector<HostAddress>& found = answer->addresses;
    ASSERT_FALSE(found.empty()) << answer->error;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const HostAddress& a = found[i];
        // IPv6 loopback is the last byte 1 with fifteen zero bytes; IPv4 loopback is any address
        // whose first byte is 127. Counting a in found then checks that no address comes back
        // twice.
        const bool loopback = a.v6 ? a.bytes[15] == 1 && std::count(a.bytes.begin(), a.bytes.end(), 0) == 15
                                   : a.bytes[0] == 127;
        EXPECT_TRUE(loopback) << "address " << i;
        EXPECT_EQ(std::count(found.begin(), found.end(), a), 1) << "address " << i;
    }
}

struct DottedCase {
    std::string text;
    bool dotted;
};
// Prints the text in quotes, so a failing case shows which text it was, spaces at its edges
// included.
void PrintTo(const DottedCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class DottedIpv4 : public ::testing::TestWithParam<DottedCase> {};

TEST_P(DottedIpv4, IsTakenWithoutALookupOnlyWhenItIsFourDecimalBytes) {
    in_addr address{};
    // Only four decimal parts, each 0 to 255, with nothing before, after or between them count;
    // the last case is built with length 10 so the NUL and ".5" stay in the text and must make it
    // refuse.
    EXPECT_EQ(parseDottedIpv4(GetParam().text, address), GetParam().dotted);
}

INSTANTIATE_TEST_SUITE_P(Cases, DottedIpv4,
                         ::testing::Values(DottedCase{"127.0.0.1", true}, DottedCase{"255.255.255.255", true},
                                           DottedCase{"0.0.0.0", true}, DottedCase{"256.1.1.1", false},
                                           DottedCase{"1.2.3", false}, DottedCase{"1.2.3.4.5", false},
                                           DottedCase{"a.b.c.d", false}, DottedCase{"1.2.3.4 ", false},
                                           DottedCase{" 1.2.3.4", false}, DottedCase{"", false},
                                           DottedCase{"localhost", false},
                                           DottedCase{std::string("1.2.3.4\0.5", 10), false}));

}  // namespace
}  // namespace vimbrel
