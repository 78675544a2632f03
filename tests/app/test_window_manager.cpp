// The started tool's window on a real X server, with and without a real window
// manager (Debian's Xvfb and openbox), read back from the X server itself.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/app/peer_process.h"
#include "tests/app/qt_app.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {
namespace {

constexpr QSize kScreen(1024, 768);

// Geometry as text, so that a failure shows it.
std::string text(QSize s) { return std::to_string(s.width()) + " x " + std::to_string(s.height()); }
std::string text(QPoint p) { return std::to_string(p.x()) + "," + std::to_string(p.y()); }

// Xvfb on a display it picks itself, optionally with openbox managing it.
class XSession {
public:
    bool start(bool windowManager) {
        env_ = QProcessEnvironment::systemEnvironment();
        // openbox keeps its settings, log and session files there.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
            env_.insert(QString::fromLatin1(name), QString::fromStdString(home_.path().string()));
        if (!server_.start(QStringLiteral("Xvfb"),
                           {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, env_))
            return false;
        const auto number = server_.lineMatching(QRegularExpression(QStringLiteral("^[0-9]+$")));
        if (!number) return false;
        env_.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + *number);
        if (!windowManager) return true;
        // openbox runs its start-up command once it manages the screen.
        return wm_.start(QStringLiteral("openbox"), {"--sm-disable", "--startup", "echo openbox-ready"}, env_) &&
               wm_.lineMatching(QRegularExpression(QStringLiteral("^openbox-ready$")));
    }
    const QProcessEnvironment& environment() const { return env_; }

    // The output of an X client run to its end on the display.
    QString run(const QString& program, const QStringList& args) const {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.start(program, args);
        if (!p.waitForFinished(60000)) p.kill();
        return QString::fromLocal8Bit(p.readAllStandardOutput());
    }

    // The window's outermost ancestor below the root: its frame, where it has one.
    QString outermost(const QString& window) const {
        QString w = window;
        for (int depth = 0; depth < 8; ++depth) {
            const QString tree = run(QStringLiteral("xwininfo"), {"-tree", "-id", w});
            const QString root = field(tree, QStringLiteral("Root window id: (\\S+)"));
            const QString parent = field(tree, QStringLiteral("Parent window id: (\\S+)"));
            if (parent.isEmpty() || parent == root) return w;
            w = parent;
        }
        return w;
    }
    // Where the X server has the window, on the screen.
    QRect geometry(const QString& window) const {
        const QString info = run(QStringLiteral("xwininfo"), {"-id", window});
        auto number = [&](const char* label) {
            return field(info, QString::fromLatin1(label) + QStringLiteral(":\\s+(-?[0-9]+)")).toInt();
        };
        return {number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height")};
    }

    static QString field(const QString& text, const QString& pattern) {
        return QRegularExpression(pattern).match(text).captured(1);
    }

private:
    TempDir home_;
    QProcessEnvironment env_;
    PeerProcess server_;
    PeerProcess wm_;
};

// The frame's share of each side, as the window manager reports it (left,
// right, top, bottom); nothing where it reports none.
std::optional<QMargins> frameExtents(const QString& xpropLine) {
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("= ([0-9]+), ([0-9]+), ([0-9]+), ([0-9]+)")).match(xpropLine);
    if (!m.hasMatch()) return std::nullopt;
    return QMargins(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(2).toInt(), m.captured(4).toInt());
}

bool centredOnScreen(const QRect& r) {
    return std::abs(2 * r.x() + r.width() - kScreen.width()) <= 1 &&
           std::abs(2 * r.y() + r.height() - kScreen.height()) <= 1;
}

class WindowManagerTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        qtApp();
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "xwininfo", "xprop"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
        ASSERT_TRUE(session.start(GetParam())) << "Xvfb or openbox did not start";
        QProcessEnvironment env = session.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        ASSERT_TRUE(tool.start(QStringLiteral(VIMBREL_PROBE),
                               {"--location", "http://127.0.0.1:9", "--folder",
                                QString::fromStdString(dir.folder()), "--close-on-stdin"},
                               env));
        // xdotool's --sync waits until the window is mapped.
        window = session
                     .run(QStringLiteral("xdotool"),
                          {"search", "--sync", "--onlyvisible", "--name", "^Vimbrel - Tolsk -$"})
                     .section(QLatin1Char('\n'), 0, 0);
        ASSERT_FALSE(window.isEmpty()) << "the window never appeared";
    }
    void TearDown() override {
        if (tool.process().state() != QProcess::Running) return;
        tool.process().write("close\n");
        tool.process().closeWriteChannel();
        EXPECT_TRUE(waitForExit(tool.process())) << "the tool did not end after its window closed";
        EXPECT_EQ(tool.process().exitCode(), 0);
    }

    TempDir dir;
    XSession session;
    PeerProcess tool;
    QString window;
};

TEST_P(WindowManagerTest, OuterWindowIsDrawnAtItsSizeAndCentredByItsFrame) {
    if (!GetParam()) {
        const QRect client = session.geometry(window);
        // Nothing frames it: the client area is all there is, centred.
        EXPECT_EQ(session.outermost(window), window);
        EXPECT_EQ(text(client.size()), "518 x 571");
        EXPECT_TRUE(centredOnScreen(client)) << text(client.topLeft());
        return;
    }
    PeerProcess spy;
    ASSERT_TRUE(spy.start(QStringLiteral("xprop"), {"-spy", "-id", window, "_NET_FRAME_EXTENTS"}, session.environment()));
    const auto line = spy.lineMatching(QRegularExpression(QStringLiteral("_NET_FRAME_EXTENTS\\(CARDINAL\\) = ")));
    ASSERT_TRUE(line) << "the window manager never reported the frame";
    const std::optional<QMargins> extents = frameExtents(*line);
    ASSERT_TRUE(extents) << line->toStdString();
    ASSERT_FALSE(extents->isNull());

    // The window adapts itself once it learns of its frame: wait for that state.
    const QString frame = session.outermost(window);
    QRect outer;
    const bool settled = waitUntil([&] {
        outer = session.geometry(frame);
        return outer.size() == QSize(526, 598) && centredOnScreen(outer);
    }, 30);
    EXPECT_TRUE(settled) << "outer " << text(outer.size()) << " at " << text(outer.topLeft());
    const QRect inner = session.geometry(window);
    EXPECT_EQ(text(inner.size()), text(QSize(526, 598).shrunkBy(*extents)));
    EXPECT_EQ(text(inner.topLeft()), text(outer.topLeft() + QPoint(extents->left(), extents->top())));
}

INSTANTIATE_TEST_SUITE_P(XServer, WindowManagerTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "UnderOpenbox" : "WithoutWindowManager"; });

}  // namespace
}  // namespace vimbrel::test
