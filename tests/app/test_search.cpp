// Search from the window: the fields it reads, the errors it shows, the busy
// state, maps arriving in the panes, and closing in the middle of a lookup.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "app/mainform_source.h"
#include "composite/map_arrival.h"
#include "tests/app/qt_app.h"
#include "tests/support/testdata/gif_builder.h"
#include "tests/support/picture_match.h"
#include "tests/support/testdata/temp_dir.h"
#include "tests/support/testdata/test_server.h"

namespace vimbrel::test {
namespace {

// The host is appended to this path as typed: " 例え.jp x" reaches the request line raw, with no
// trimming or percent-encoding.
const std::string kPagePath = "/cgi-bin/ip2ll?name=";

// The start of a direct request; through a proxy the request line carries the absolute URL
// instead.
std::string pageHead(const std::string& host) { return "GET " + kPagePath + host + " HTTP/1.0\r\n"; }

class SearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtApp();
        // The form's location is the test server's root, and its downloads go to the temporary
        // folder, which each test checks.
        form = std::make_unique<TMainForm>(configFor(server.url(""), dir.folder()));
        form->show();
    }

    // Sets the text without key events; only a Return key press or the Search button starts a
    // lookup.
    void typeHost(const QString& host) { form->EditServerAdress->setText(host); }
    void setProxy(const QString& host, const QString& port) {
        form->CheckBoxProxyUse->setChecked(true);
        form->EditProxyAdress->setText(host);
        form->EditProxyPort->setText(port);
    }
    // Runs `during` inside the lookup's own waiting, once `ready` holds.
    void duringLookup(std::function<bool()> ready, std::function<void()> during) {
        // Parented to the form and captured by value, because the timer outlives this call; it
        // fires inside whatever event loop the lookup waits in.
        auto* poll = new QTimer(form.get());
        QObject::connect(poll, &QTimer::timeout, poll, [poll, ready, during] {
            if (!ready()) return;
            // Stopped and scheduled for deletion before during() runs, so it fires once even if
            // during() spins the event loop again.
            poll->stop();
            poll->deleteLater();
            during();
        });
        poll->start(2);
    }
    bool folderEmpty() const { return std::filesystem::is_empty(dir.path()); }

    TempDir dir;
    TestServer server;
    std::unique_ptr<TMainForm> form;
    RecordedErrors errors;
};

struct PortCase {
    const char* port;
    const char* message;
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << '"' << c.port << '"'; }

class ProxyPortTest : public SearchTest, public ::testing::WithParamInterface<PortCase> {};

// A proxy port that is not a whole number fails before any connection, leaving the buttons enabled
// and no busy cursor set.
TEST_P(ProxyPortTest, APortThatIsNoNumberShowsOneMessageAndSendsNothing) {
    typeHost("example.org");
    setProxy("127.0.0.1", QString::fromUtf8(GetParam().port));
    form->ToolbarButtonSearch->click();
    EXPECT_EQ(errors.texts(), std::vector<std::string>{GetParam().message});
    EXPECT_EQ(server.connectionCount(), 0u);
    EXPECT_TRUE(folderEmpty());
    EXPECT_TRUE(form->ToolbarButtonSearch->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Ports, ProxyPortTest,
                         ::testing::Values(PortCase{"abc", "'abc' は整数ではありません."},
                                           PortCase{"", "'' は整数ではありません."},
                                           PortCase{"80 ", "'80 ' は整数ではありません."}));

TEST_F(SearchTest, AFailedPageRequestShowsItsTextWithTheFinalDot) {
    RefusingPort refusing;
    // Replaces the fixture's form with one whose location is a port that refuses connections.
    form = std::make_unique<TMainForm>(configFor("http://127.0.0.1:" + std::to_string(refusing.port()), dir.folder()));
    typeHost("example.org");
    form->ToolbarButtonSearch->click();
    // The request's failure text is shown with a dot appended, under the caption checked next.
    EXPECT_EQ(errors.texts(), std::vector<std::string>{"Connection Failed."});
    EXPECT_EQ(errors.shown()[0].caption.toStdString(), "Vimbrel-Tolsk-");
    EXPECT_TRUE(folderEmpty());
    // Save stays usable after a failed lookup.
    EXPECT_TRUE(form->ToolbarButtonSave->isEnabled());
}

TEST_F(SearchTest, EnterInTheHostFieldSearchesForTheTextAsTyped) {
    server.enqueue(Reply::http("HTTP/1.0 200 OK", "no links here\r\n"));
    typeHost(QStringLiteral(" 例え.jp x"));
    QTest::keyClick(form->EditServerAdress, Qt::Key_Return);
    ASSERT_EQ(server.connectionCount(), 1u);
    EXPECT_EQ(server.request(0).rfind(pageHead(" 例え.jp x"), 0), 0u) << server.request(0);
    EXPECT_TRUE(errors.shown().empty());
    // The page body is stored byte for byte as default.htm in the folder.
    EXPECT_EQ(readFile(dir.file("default.htm")), "no links here\r\n");
}

TEST_F(SearchTest, TheProxyFieldsReachTheRequest) {
    server.enqueue(Reply::http("HTTP/1.0 200 OK", ""));
    typeHost("example.org");
    setProxy("127.0.0.1", QString::number(server.port()));
    form->ToolbarButtonSearch->click();
    ASSERT_EQ(server.connectionCount(), 1u);
    // Through the proxy, which is the test server itself here, the request line names the absolute
    // URL of the page.
    EXPECT_EQ(server.request(0).rfind("GET " + server.url(kPagePath + "example.org") + " HTTP/1.0\r\n", 0), 0u)
        << server.request(0);
    EXPECT_EQ(form->NMHTTP.Proxy, "127.0.0.1");
    // The proxy fields are copied into the HTTP client's settings as typed, with the port
    // converted to a number.
    EXPECT_EQ(form->NMHTTP.ProxyPort, server.port());
}

TEST_F(SearchTest, WhileALookupRunsSearchAndSaveAreRefusedAndComeBackAfter) {
    // The server holds its reply until release() is called, so the checks below run while the
    // lookup is still waiting.
    server.enqueue(Reply().holdUntilReleased().send("HTTP/1.0 200 OK\r\n\r\nno links\r\n"));
    bool dialogAsked = false;
    form->setSaveDialogStep([&]() -> std::optional<QString> {
        dialogAsked = true;
        return std::nullopt;
    });
    struct During {
        // Each default is the opposite of what is expected, so if the callback never runs, every
        // check on it fails.
        bool searchEnabled = true, saveEnabled = true, running = false;
        Qt::CursorShape cursor = Qt::ArrowCursor;
    } seen;
    typeHost("one");
    duringLookup([&] { return server.headsReceived() == 1; },
                 [&] {
                     seen.searchEnabled = form->ToolbarButtonSearch->isEnabled();
                     seen.saveEnabled = form->ToolbarButtonSave->isEnabled();
                     seen.running = form->lookupRunning();
                     if (QApplication::overrideCursor()) seen.cursor = QApplication::overrideCursor()->shape();
                     typeHost("two");
                     // These three attempts come from inside the running lookup; none may start a
                     // second request or ask for a save file.
                     QTest::keyClick(form->EditServerAdress, Qt::Key_Return);  // refused
                     form->ToolbarButtonSearchClick();                        // refused
                     form->ToolbarButtonSaveClick();                          // refused
                     // Releasing the reply lets the lookup finish, so the click() below can
                     // return.
                     server.release();
                 });
    form->ToolbarButtonSearch->click();
    EXPECT_FALSE(seen.searchEnabled);
    EXPECT_FALSE(seen.saveEnabled);
    EXPECT_TRUE(seen.running);
    EXPECT_EQ(seen.cursor, Qt::BusyCursor);
    EXPECT_FALSE(dialogAsked);
    EXPECT_EQ(server.connectionCount(), 1u);
    EXPECT_EQ(server.request(0).rfind(pageHead("one"), 0), 0u);
    EXPECT_TRUE(errors.shown().empty());
    // However the lookup ended, the window is back.
    EXPECT_TRUE(form->ToolbarButtonSearch->isEnabled());
    EXPECT_TRUE(form->ToolbarButtonSave->isEnabled());
    EXPECT_FALSE(form->lookupRunning());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A page naming two maps: each arrives in the upper pane, the lower pane
// collects the darkest of both.
class MapArrivalTest : public SearchTest {
protected:
    // A 512 x 256 white map with a 4 x 4 red block at (left, top); (10, 10) colours x 10..13 and y
    // 10..13, at index y * 512 + x.
    static GifRecipe mapWithMark(int left, int top) {
        std::vector<std::uint8_t> indices(512 * 256, 0);
        for (int y = top; y < top + 4; ++y)
            for (int x = left; x < left + 4; ++x) indices[static_cast<std::size_t>(y) * 512 + x] = 1;
        return singleFrameGif(512, 256, ColorTable{{255, 255, 255}, {200, 0, 0}}, indices);
    }
    std::string page() const {
        const std::string base = server.url("/");
        // Two image links with a line of text between them; their URLs point back at the test
        // server.
        return "<html>\r\n<img src=\"" + base + "x/mark=A\">\r\nnothing\r\n<img src=\"" + base + "x/mark=B\">\r\n";
    }
};

TEST_F(MapArrivalTest, MapsOfALookupShowInThePanesAndGatherInTheComposite) {
    const GifRecipe a = mapWithMark(10, 10), b = mapWithMark(300, 100);
    const std::string gifA = buildGif(a).bytes, gifB = buildGif(b).bytes, body = page();
    server.setResponder([&](const std::string& head) {
        // The responder expects each map request to carry "/proj=rect/format=.gif" after the
        // link's mark; any other request gets the page.
        if (head.find("mark=A/proj=rect/format=.gif ") != std::string::npos) return Reply::http("HTTP/1.0 200 OK", gifA);
        if (head.find("mark=B/proj=rect/format=.gif ") != std::string::npos) return Reply::http("HTTP/1.0 200 OK", gifB);
        return Reply::http("HTTP/1.0 200 OK", body);
    });
    typeHost("8.8.8.8");
    form->ToolbarButtonSearch->click();

    EXPECT_TRUE(errors.shown().empty());
    // Three connections: the page, then one request per map.
    ASSERT_EQ(server.connectionCount(), 3u);
    const Bitmap24 composite = darkened(expectedPicture(a), expectedPicture(b));
    // The upper pane ends with the last map, B, and the lower pane with the darker pixels of both
    // maps combined.
    EXPECT_EQ(form->Image1->picture(), toQImage(expectedPicture(b)));
    EXPECT_EQ(form->Image2->picture(), toQImage(composite));
    EXPECT_THAT(*form->CompositeBitmap, samePicture(composite));
    EXPECT_EQ(form->MapLink, server.url("/map/color=1/border=1lat=35.70000/lon=139.76700/mark=B"));
}

TEST_F(SearchTest, ClosingWhileThePageIsAwaitedAbandonsTheLookupQuietly) {
    // The page never arrives, so only the close can end the wait.
    server.enqueue(Reply().hang());
    typeHost("example.org");
    duringLookup([&] { return server.headsReceived() == 1; }, [&] { form->close(); });
    form->ToolbarButtonSearch->click();  // returns once the close has cancelled the wait
    EXPECT_TRUE(form->closed());
    EXPECT_TRUE(errors.shown().empty());
    // Neither bitmap exists after a lookup abandoned before any map arrived.
    EXPECT_FALSE(form->MapBitmap || form->CompositeBitmap);
    EXPECT_FALSE(form->lookupRunning());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(folderEmpty());
}

TEST_F(MapArrivalTest, ClosingWhileAMapIsAwaitedLeavesThePanesAndEndsTheScan) {
    const std::string body = page();
    server.setResponder([&](const std::string& head) {
        // Every map request hangs, so the lookup waits on the first map.
        if (head.find("mark=") != std::string::npos) return Reply().hang();
        return Reply::http("HTTP/1.0 200 OK", body);
    });
    typeHost("8.8.8.8");
    // Two request heads means the page and the first map were both requested.
    duringLookup([&] { return server.headsReceived() == 2; }, [&] { form->close(); });
    form->ToolbarButtonSearch->click();
    EXPECT_TRUE(errors.shown().empty());
    EXPECT_EQ(server.connectionCount(), 2u);  // the second map is never asked for
    EXPECT_TRUE(form->Image1->picture().isNull());
    EXPECT_TRUE(form->Image2->picture().isNull());
    // No map file is left behind by the abandoned download.
    EXPECT_FALSE(std::filesystem::exists(dir.file("data.gif")));
}

}  // namespace
}  // namespace vimbrel::test
