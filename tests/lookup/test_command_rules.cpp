#include "lookup/command_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/event_wait.h"
#include "platform/failure.h"
#include "tests/support/named_cases.h"

namespace vimbrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Events = std::vector<std::string>;

// Records what a window would show, in order; its close is the wait's cancel.
struct Window final : BusyLook {
    Events events;
    PollWait wait;
    CommandRules rules{*this, [this](const std::string& message) { events.push_back("shown: " + message); }, wait};
    void showBusy(bool busy) override { events.push_back(busy ? "busy" : "idle"); }
};

struct LookupEnding {
    const char* name;
    std::function<void(Window&)> body;
    Events expected;
};

class HowALookupEnds : public ::testing::TestWithParam<LookupEnding> {};

// However the lookup ends, the busy look is gone afterwards, and a failure is
// shown only once it is (the message box must not come up over a busy window).
TEST_P(HowALookupEnds, TheBusyLookComesBackBeforeAnythingIsShown) {
    Window w;
    w.rules.runLookup([&] {
        w.events.push_back("run");
        GetParam().body(w);
    });
    EXPECT_THAT(w.events, ElementsAreArray(GetParam().expected));
    EXPECT_FALSE(w.rules.lookupRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HowALookupEnds,
    ::testing::Values(
        LookupEnding{"Returns", [](Window&) {}, {"busy", "run", "idle"}},
        LookupEnding{"Fails", [](Window&) { throw Failure("ホスト名が見つかりません"); },
                     {"busy", "run", "idle", "shown: ホスト名が見つかりません"}},
        LookupEnding{"ClosedDuringIt",
                     [](Window& w) {
                         w.wait.cancel();
                         w.rules.ensureOpen();
                         w.events.push_back("went on after the close");
                     },
                     {"busy", "run", "idle"}}),
    CaseName());

// The lookup waits with the window's events flowing: a second Search or a Save
// arriving during it is refused without a word.
TEST(CommandRules, SearchAndSaveDuringALookupAreRefused) {
    Window w;
    w.rules.runLookup([&] {
        EXPECT_TRUE(w.rules.lookupRunning());
        w.rules.runLookup([&] { w.events.push_back("second search"); });
        w.rules.runUnlessBusy([&] { w.events.push_back("save"); });
    });
    w.rules.runUnlessBusy([&] { w.events.push_back("save after"); });
    EXPECT_THAT(w.events, ElementsAre("busy", "idle", "save after"));
}

TEST(CommandRules, OnceClosedNothingRunsAndNothingIsShown) {
    Window w;
    w.wait.cancel();
    EXPECT_THROW(w.rules.ensureOpen(), Cancelled);
    w.rules.runLookup([&] { w.events.push_back("search"); });
    w.rules.runUnlessBusy([&] { w.events.push_back("save"); });
    w.rules.guarded([&] { w.events.push_back("map arrival"); });
    EXPECT_THAT(w.events, IsEmpty());
}

// A failure of a command other than the lookup is shown at once, with no busy look.
TEST(CommandRules, AFailingSaveIsShown) {
    Window w;
    w.rules.runUnlessBusy([] { throw Failure("ストリームへの書き込みエラー"); });
    EXPECT_THAT(w.events, ElementsAre("shown: ストリームへの書き込みエラー"));
}

}  // namespace
}  // namespace vimbrel::test
