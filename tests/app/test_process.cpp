// The whole process, as a person starts and closes it.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <filesystem>

#include "tests/app/qt_app.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

namespace vimbrel::test {
namespace {

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override { qtApp(); }

    void start(const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.setProgram(QStringLiteral(VIMBREL_PROBE));
        child.setArguments(QStringList{"--location", QString::fromStdString(server.url("")), "--folder",
                                       QString::fromStdString(dir.folder())} +
                           args);
        child.start();
        ASSERT_TRUE(child.waitForStarted(60000));
    }
    // Closes the window as its close box would, and waits for the process to end.
    void closeWindow() {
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
    EXPECT_EQ(QString::fromUtf8(child.readAllStandardOutput()).toStdString(), "Vimbrel-Tolsk-|起動できません.\n");
}

}  // namespace
}  // namespace vimbrel::test
