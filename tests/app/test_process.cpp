// The whole process, as a person starts and closes it.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "tests/app/qt_app.h"
#include "tests/support/testdata/gif_builder.h"
#include "tests/support/testdata/temp_dir.h"
#include "tests/support/testdata/test_server.h"

namespace vimbrel::test {
namespace {

// Each test runs the program as a child process on the offscreen platform, against its own
// loopback TestServer and temporary folder.
class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override { qtApp(); }

    void start(const QStringList& args, const std::vector<std::pair<QString, QString>>& variables = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The caller's variables are inserted after the system environment and the platform
        // setting, so they override both.
        for (const auto& [name, value] : variables) env.insert(name, value);
        child.setProcessEnvironment(env);
        child.setProgram(QStringLiteral(VIMBREL_PROBE));
        // The server location and folder always come first, followed by the test's own arguments.
        child.setArguments(QStringList{"--location", QString::fromStdString(server.url("")), "--folder",
                                       QString::fromStdString(dir.folder())} +
                           args);
        child.start();
        ASSERT_TRUE(child.waitForStarted(60000));
    }
    // Closes the window as its close box would, and waits for the process to end.
    void closeWindow() {
        // The child reads this only when started with --close-on-stdin, as each caller here does.
        // Closing stdin afterwards means the child receives nothing further on it.
        child.write("close\n");
        child.closeWriteChannel();
        ASSERT_TRUE(waitForExit(child)) << "the process did not end after its window closed";
    }

    TempDir dir;
    TestServer server;
    QProcess child;
};

TEST_F(ProcessTest, ClosingDuringALookupThatNeverAnswersEndsTheProcessAtOnce) {
    server.enqueue(Reply().hang());
    start({"--search", "example.org", "--close-on-stdin"});
    // Once the server has the request head, the child is inside the lookup that will never be
    // answered.
    ASSERT_TRUE(waitUntil([&] { return server.headsReceived() == 1; }));
    ASSERT_EQ(child.state(), QProcess::Running);  // waiting inside the lookup
    closeWindow();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(child.readAllStandardOutput().toStdString(), "");  // nothing shown
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(ProcessTest, StartingAndClosingLeavesNoFileAndExitsWithZero) {
    start({"--close-on-stdin"});
    closeWindow();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(child.readAllStandardOutput().toStdString(), "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_EQ(server.connectionCount(), 0u);
}

TEST_F(ProcessTest, AFailureDuringStartUpIsShownAndTheProcessStillExitsWithZero) {
    start({"--fail-startup", "起動できません"});
    ASSERT_TRUE(waitForExit(child));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    // The output is read as UTF-8 so the Japanese message compares as text: the title, a bar, the
    // message and a full stop.
    EXPECT_EQ(QString::fromUtf8(child.readAllStandardOutput()).toStdString(), "Vimbrel-Tolsk-|起動できません.\n");
}

// Everything under `root`, as paths relative to it.
std::set<std::string> tree(const std::filesystem::path& root) {
    // A set makes the comparison independent of the order in which entries are listed. Directories
    // appear in it as well as files.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        names.insert(std::filesystem::relative(entry.path(), root).string());
    return names;
}

// A person's first run: a lookup whose map arrives, then two saves through the
// dialog. Qt's file dialog would keep its history, last folder and view mode in
// ~/.config/QtProject.conf; the tool stores no settings anywhere.
TEST_F(ProcessTest, ALookupAndTwoSavesLeaveTheHomeFolderAsItWas) {
    std::vector<std::uint8_t> indices(512 * 256, 0);
    // A single red pixel at (200, 100) on white makes the map differ from a blank one.
    indices[100 * 512 + 200] = 1;
    const std::string gif = buildGif(singleFrameGif(512, 256, ColorTable{{255, 255, 255}, {200, 0, 0}}, indices)).bytes;
    const std::string page = "<img src=\"" + server.url("/") + "x/mark=A\">\r\n";
    server.setResponder([&](const std::string& head) {
        // Any request naming mark=A gets the GIF; every other request gets the page linking to it.
        return Reply::http("HTTP/1.0 200 OK", head.find("mark=A") != std::string::npos ? gif : page);
    });
    TempDir home;
    std::filesystem::create_directories(home.file(".config"));
    writeFile(home.file(".profile"), "# a user's own file\n");
    // The home folder is recorded after the fake .config and .profile are made, so only changes
    // made by the child can break the comparison.
    const std::set<std::string> before = tree(home.path());
    auto in = [&](const char* name) { return QString::fromStdString(home.file(name).string()); };

    // The second save name has no extension; the wait below expects the saved file as
    // "second.BMP".
    start({"--search", "8.8.8.8", "--save-as", QString::fromStdString(dir.folder() + "first.bmp"), "--save-as",
           QString::fromStdString(dir.folder() + "second"), "--close-on-stdin"},
          {{"HOME", QString::fromStdString(home.path().string())},
           {"XDG_CONFIG_HOME", in(".config")},
           {"XDG_CACHE_HOME", in(".cache")},
           {"XDG_DATA_HOME", in(".local/share")},
           {"XDG_STATE_HOME", in(".local/state")}});
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(dir.file("second.BMP")); }));
    closeWindow();

    EXPECT_EQ(child.readAllStandardOutput().toStdString(), "");  // nothing shown
    // data.gif in the folder shows that the map really arrived before the saves.
    EXPECT_TRUE(std::filesystem::exists(dir.file("data.gif")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("first.bmp")));
    EXPECT_EQ(tree(home.path()), before);
    EXPECT_EQ(readFile(home.file(".profile")), "# a user's own file\n");
}

}  // namespace
}  // namespace vimbrel::test
