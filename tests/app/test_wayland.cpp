// The started tool under a real Wayland compositor (Debian's weston, headless):
// it runs there, a toolbar floats as a window of its own and docks again, and
// it quits cleanly.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <filesystem>

#include "tests/app/peer_process.h"
#include "tests/app/qt_app.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {
namespace {

class WaylandTest : public ::testing::Test {
protected:
    // Skips instead of failing when weston or Qt's Wayland platform plugin is missing, then starts
    // a headless weston on a socket of its own.
    void SetUp() override {
        qtApp();
        if (QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty())
            GTEST_SKIP() << "weston is not installed (scripts/install-deps.sh installs it)";
        const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms/libqwayland-generic.so";
        if (!QFileInfo::exists(plugin))
            GTEST_SKIP() << "Qt's Wayland platform is not installed (qt6-wayland; scripts/install-deps.sh installs it)";

        // A runtime folder of its own, as a session has one: the compositor's
        // socket lies there, and nothing else can take its name.
        std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
        env = QProcessEnvironment::systemEnvironment();
        // With DISPLAY removed, no child started with this environment can reach an X server.
        env.remove(QStringLiteral("DISPLAY"));
        const QString folder = QString::fromStdString(runtime.path().string());
        // Weston and the tool take their runtime, config and cache paths from this one private
        // folder.
        for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            env.insert(QString::fromLatin1(name), folder);
        // Must match the name given to weston with --socket, or clients look for a socket that
        // does not exist.
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-vimbrel"));
        ASSERT_TRUE(compositor.start(QStringLiteral("weston"),
                                     {"--backend=headless-backend.so", "--socket=wayland-vimbrel", "--idle-time=0"},
                                     env));
        // It listens once its socket is there.
        ASSERT_TRUE(waitUntil([&] {
            // Also stops waiting if weston has exited, so a failed start is reported at once
            // instead of after the full wait.
            return std::filesystem::exists(runtime.file("wayland-vimbrel")) ||
                   compositor.process().state() == QProcess::NotRunning;
        }));
        ASSERT_EQ(compositor.process().state(), QProcess::Running) << "weston did not start";
    }

    TempDir runtime;
    TempDir dir;
    QProcessEnvironment env;
    PeerProcess compositor;
};

TEST_F(WaylandTest, TheToolRunsThereAToolbarFloatsAndDocksAgainAndItQuitsCleanly) {
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    PeerProcess tool;
    // Merges the tool's error output into its lines, so any message it prints there is checked
    // below too.
    tool.mergeChannels();
    // The probe floats the named toolbar and docks it again, reporting each step as a "floated:"
    // or "docked:" line.
    ASSERT_TRUE(tool.start(QStringLiteral(VIMBREL_PROBE),
                           {"--location", "http://127.0.0.1:9", "--folder", QString::fromStdString(dir.folder()),
                            "--float", "Toolbar972", "--close-on-stdin"},
                           env));
    // Empty if the tool ends before printing a "docked:" line, which the next assertion reports
    // with its output.
    const auto docked = tool.lineMatching(QRegularExpression(QStringLiteral("^docked: ")));
    ASSERT_TRUE(docked) << "the tool ended first:\n" << tool.lines().join('\n').toStdString();
    EXPECT_EQ(docked->toStdString(), "docked: Toolbar972 in row 1");
    EXPECT_TRUE(tool.lines().contains(QStringLiteral("floated: Toolbar972")));

    // Sends "close" and then end of input, which the --close-on-stdin option has the tool wait for
    // before closing its window.
    tool.process().write("close\n");
    tool.process().closeWriteChannel();
    ASSERT_TRUE(waitForExit(tool.process())) << "the tool did not end after its window closed";
    EXPECT_EQ(tool.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.process().exitCode(), 0);
    // Collects any output still unread after the exit, so the scan below covers every line the
    // tool printed.
    tool.readRest();
    // No output line may mention grabbing the mouse.
    for (const QString& line : tool.lines())
        EXPECT_FALSE(line.contains(QLatin1String("grabbing the mouse"))) << line.toStdString();
}

}  // namespace
}  // namespace vimbrel::test
