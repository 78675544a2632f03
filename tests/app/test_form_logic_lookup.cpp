// The window's logic through a lookup against a loopback server: the busy look
// around it, the maps handed to the face, a refused proxy port, a close.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/form_logic_fixture.h"
#include "tests/support/testdata/gif_builder.h"
#include "tests/support/picture_match.h"
#include "tests/support/system_text.h"
#include "tests/support/testdata/test_server.h"

namespace vimbrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;

class FormLogicLookup : public FormLogicTest {
protected:
    void SetUp() override {
        makeLogic(server.url(""));
        face.fields.host = "8.8.8.8";
    }

    TestServer server;
};

TEST_F(FormLogicLookup, AProxyPortThatIsNoNumberIsShownOnceTheBusyLookIsGoneAndNothingIsSent) {
    face.fields.proxyUse = true;
    face.fields.proxyHost = "127.0.0.1";
    face.fields.proxyPort = "abc";
    logic->ToolbarButtonSearchClick();
    EXPECT_THAT(face.events, ElementsAre("busy", "idle", "failure: 'abc'" + inSystemCodePage(" は整数ではありません") + "."));
    // Get returns only once the server has answered, so a request would have been counted.
    EXPECT_EQ(server.connectionCount(), 0u);
    EXPECT_FALSE(logic->lookupRunning());
}

// The map arrives while the lookup still runs: both panes get it inside the busy look.
TEST_F(FormLogicLookup, TheMapOfALookupReachesBothPanesWhileTheBusyLookStands) {
    std::vector<std::uint8_t> indices(512 * 256, 0);
    for (int x = 20; x < 40; ++x) indices[static_cast<std::size_t>(30) * 512 + x] = 1;
    const GifRecipe map = singleFrameGif(512, 256, ColorTable{{255, 255, 255}, {0, 90, 200}}, indices);
    const std::string gif = buildGif(map).bytes;
    const std::string page = "<html>\r\n<img src=\"" + server.url("/") + "x/mark=A\">\r\n";
    server.setResponder([&](const std::string& head) {
        if (head.find("mark=A/proj=rect/format=.gif ") != std::string::npos) return Reply::http("HTTP/1.0 200 OK", gif);
        return Reply::http("HTTP/1.0 200 OK", page);
    });
    logic->ToolbarButtonSearchClick();

    EXPECT_THAT(face.events, ElementsAre("busy", "map", "composite", "idle"));
    EXPECT_EQ(server.connectionCount(), 2u);
    ASSERT_THAT(face.maps, SizeIs(1));
    EXPECT_THAT(face.maps[0], samePicture(expectedPicture(map)));
    EXPECT_THAT(*logic->MapBitmap, samePicture(expectedPicture(map)));
    // Darkening white with the map gives the map.
    ASSERT_THAT(face.composites, SizeIs(1));
    EXPECT_THAT(face.composites[0], samePicture(expectedPicture(map)));
    EXPECT_THAT(*logic->CompositeBitmap, samePicture(expectedPicture(map)));
}

// The close cancels the wait, and that is what ends the waiting lookup: it leaves at once, without a word.
TEST_F(FormLogicLookup, ClosingWhileThePageIsAwaitedEndsTheLookupThroughTheWaitsCancel) {
    server.enqueue(Reply().hang());
    duringWaits = [&] {
        if (server.headsReceived() == 1 && !logic->closed()) logic->FormClose();
    };
    logic->ToolbarButtonSearchClick();
    EXPECT_THAT(face.events, ElementsAre("busy", "cancel waits", "idle"));
    EXPECT_FALSE(logic->lookupRunning());
    EXPECT_FALSE(logic->MapBitmap || logic->CompositeBitmap);
    EXPECT_EQ(server.connectionCount(), 1u);
}

}  // namespace
}  // namespace vimbrel::test
