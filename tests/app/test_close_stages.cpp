// Closing the window in every stage of a lookup, in the whole process: it must
// end at once with exit code 0, show nothing, and leave no wait to run out its
// time-out behind the close. The probe reports which stage the close met.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>

#include "tests/app/qt_app.h"
#include "tests/support/testdata/gif_builder.h"
#include "tests/support/named_cases.h"
#include "tests/support/testdata/temp_dir.h"
#include "tests/support/testdata/test_server.h"

namespace vimbrel::test {
namespace {

namespace fs = std::filesystem;

const std::string kOkHead = "HTTP/1.0 200 OK\r\n\r\n";

class CloseStageEnv {
public:
    TempDir dir;
    TestServer server;
    std::optional<StalledListener> stalled;
    QProcess child;
    QString err;  // the child's stderr so far

    const QString& stderrText() {
        err += QString::fromUtf8(child.readAllStandardError());
        return err;
    }
    bool reported(const QString& line) { return stderrText().split('\n').contains(line); }
    std::uintmax_t fileSize(const char* name) const {
        std::error_code ec;
        const auto size = fs::file_size(dir.file(name), ec);
        return ec ? 0 : size;
    }
    // A page whose lines name maps at this server, after `filler` bytes of other lines.
    std::string page(std::size_t filler, int maps) const {
        std::string body = "<html>\r\n";
        const std::string line = "<p>nothing to see on this line, nothing at all</p>\r\n";
        while (body.size() < filler) body += line;
        for (int i = 0; i < maps; ++i) body += "<img src=\"" + server.url("/x/mark=" + std::to_string(i)) + "\">\r\n";
        return body;
    }
};

struct StageCase {
    const char* name;
    const char* stage;  // where the probe saw the close land
    // Scripts the peers; returns the location service address and extra probe arguments.
    std::function<std::pair<std::string, QStringList>(CloseStageEnv&)> setUp;
    // Once this holds the close comes from outside, on stdin; without it the
    // probe closes from inside the stage (a stage too short to hit from outside).
    std::function<bool(CloseStageEnv&)> ready;
    std::function<void(CloseStageEnv&)> check;  // what the folder and the peers show afterwards
};

const std::string kMapGif = buildGif(singleFrameGif(512, 256, ColorTable{{255, 255, 255}, {0, 0, 0}},
                                                    std::vector<std::uint8_t>(512 * 256, 1)))
                                .bytes;

// The page with its maps; every map request gets `mapReply`.
void servePageAndMaps(CloseStageEnv& e, std::string page, Reply mapReply) {
    e.server.setResponder([page = std::move(page), mapReply](const std::string& head) {
        if (head.find("mark=") != std::string::npos) return mapReply;
        return Reply::http("HTTP/1.0 200 OK", page);
    });
}

const std::string kPartialBody = "<html>\r\n<p>the first part of a page whose rest never";

const std::vector<StageCase> kStages = {
    {"NameLookup", "page name lookup",
     [](CloseStageEnv& e) {
         return std::pair{"http://location.test:" + std::to_string(e.server.port()), QStringList{"--unanswered-names"}};
     },
     [](CloseStageEnv& e) { return e.reported("stage: page name lookup"); },
     [](CloseStageEnv& e) {
         EXPECT_EQ(e.server.connectionCount(), 0u);
         EXPECT_TRUE(fs::is_empty(e.dir.path()));
     }},
    {"Connect", "page connect",
     [](CloseStageEnv& e) {
         e.stalled.emplace();  // its handshake never completes
         return std::pair{"http://127.0.0.1:" + std::to_string(e.stalled->port()), QStringList{}};
     },
     [](CloseStageEnv& e) { return e.reported("stage: page connect"); },
     [](CloseStageEnv& e) { EXPECT_TRUE(fs::is_empty(e.dir.path())); }},
    {"WaitingForTheHeader", "page response",
     [](CloseStageEnv& e) {
         e.server.enqueue(Reply().hang());
         return std::pair{e.server.url(""), QStringList{}};
     },
     [](CloseStageEnv& e) { return e.server.headsReceived() == 1; },
     [](CloseStageEnv& e) { EXPECT_TRUE(fs::is_empty(e.dir.path())); }},
    {"MidBody", "page response",
     [](CloseStageEnv& e) {
         e.server.enqueue(Reply().send(kOkHead + kPartialBody).hang());
         return std::pair{e.server.url(""), QStringList{}};
     },
     [](CloseStageEnv& e) { return e.fileSize("default.htm") == kPartialBody.size(); },
     [](CloseStageEnv& e) {
         EXPECT_EQ(readFile(e.dir.file("default.htm")), kPartialBody);
         EXPECT_EQ(e.server.connectionCount(), 1u);
     }},
    {"DuringTheScan", "scan",
     [](CloseStageEnv& e) {
         // Several reads of the scanner long, the only map at the end: a scan
         // that went on would ask for it.
         servePageAndMaps(e, e.page(4 * 1024 * 1024, 1), Reply::http("HTTP/1.0 200 OK", kMapGif));
         return std::pair{e.server.url(""), QStringList{"--close-in", "scan"}};
     },
     nullptr,
     [](CloseStageEnv& e) {
         EXPECT_EQ(e.server.connectionCount(), 1u);
         EXPECT_EQ(e.fileSize("default.htm"), e.page(4 * 1024 * 1024, 1).size());
         EXPECT_FALSE(fs::exists(e.dir.file("data.gif")));
     }},
    {"WaitingForTheMap", "map response",
     [](CloseStageEnv& e) {
         servePageAndMaps(e, e.page(0, 2), Reply().hang());
         return std::pair{e.server.url(""), QStringList{}};
     },
     [](CloseStageEnv& e) { return e.server.headsReceived() == 2; },
     [](CloseStageEnv& e) {
         EXPECT_EQ(e.server.connectionCount(), 2u);  // the second map is never asked for
         EXPECT_FALSE(fs::exists(e.dir.file("data.gif")));
     }},
    {"MidMap", "map response",
     [](CloseStageEnv& e) {
         servePageAndMaps(e, e.page(0, 2), Reply().send(kOkHead + kMapGif.substr(0, kMapGif.size() / 2)).hang());
         return std::pair{e.server.url(""), QStringList{}};
     },
     [](CloseStageEnv& e) { return e.fileSize("data.gif") == kMapGif.size() / 2; },
     [](CloseStageEnv& e) {
         EXPECT_EQ(e.server.connectionCount(), 2u);
         EXPECT_EQ(e.fileSize("data.gif"), kMapGif.size() / 2);  // as far as it came; nothing decodes it
     }},
};

class CloseStageTest : public ::testing::TestWithParam<StageCase> {
protected:
    void SetUp() override { qtApp(); }
};

TEST_P(CloseStageTest, ClosingEndsTheProcessAtOnceWithZeroAndNoMessage) {
    const StageCase& c = GetParam();
    CloseStageEnv e;
    auto [location, extra] = c.setUp(e);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    e.child.setProcessEnvironment(env);
    e.child.setProgram(QStringLiteral(VIMBREL_PROBE));
    e.child.setArguments(QStringList{"--location", QString::fromStdString(location), "--folder",
                                     QString::fromStdString(e.dir.folder()), "--search", "example.org",
                                     "--report-stages", "--close-on-stdin"} +
                         extra);
    e.child.start();
    ASSERT_TRUE(e.child.waitForStarted(60000));

    QElapsedTimer sinceClose;
    if (c.ready) {
        ASSERT_TRUE(waitUntil([&] { return c.ready(e) || e.child.state() != QProcess::Running; }));
        ASSERT_EQ(e.child.state(), QProcess::Running) << e.stderrText().toStdString();
        sinceClose.start();
        e.child.write("close\n");
        e.child.closeWriteChannel();
    } else {
        ASSERT_TRUE(waitUntil([&] { return e.reported(QString("closed during: ") + c.stage) ||
                                           e.child.state() != QProcess::Running; }));
        sinceClose.start();
    }
    ASSERT_TRUE(waitForExit(e.child)) << "still running after the close";
    std::cout << "[ closed  ] " << c.stage << ": process ended " << sinceClose.elapsed() << " ms after the close\n";

    const std::string err = e.stderrText().toStdString();
    EXPECT_EQ(e.child.exitStatus(), QProcess::NormalExit) << err;
    EXPECT_EQ(e.child.exitCode(), 0) << err;
    EXPECT_EQ(e.child.readAllStandardOutput().toStdString(), "");  // nothing shown
    EXPECT_TRUE(e.reported(QString("closed during: ") + c.stage)) << err;
    EXPECT_FALSE(e.stderrText().contains("after close:")) << err;
    EXPECT_FALSE(e.stderrText().contains("Sanitizer")) << err;
    c.check(e);
}

INSTANTIATE_TEST_SUITE_P(Stages, CloseStageTest, ::testing::ValuesIn(kStages),
                         CaseName());

}  // namespace
}  // namespace vimbrel::test
