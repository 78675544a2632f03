// The window's wait: wakes for the socket, the time-out or a cancel, and keeps
// the window's events flowing meanwhile.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include "app/qt_event_wait.h"
#include "platform/unique_fd.h"
#include "tests/app/qt_app.h"

namespace vimbrel::test {
namespace {

class QtEventWaitTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtApp();
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        mine = UniqueFd(fds[0]);
        peer = UniqueFd(fds[1]);
    }
    void peerWrites() { ASSERT_EQ(::write(peer.get(), "x", 1), 1); }

    UniqueFd mine, peer;
    QtEventWait wait;
};

TEST_F(QtEventWaitTest, WakesWhenTheSocketBecomesReadableAndRunsEventsMeanwhile) {
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (++ticks == 3) peerWrites();
    });
    ticker.start(5);
    EXPECT_EQ(wait.waitFd(mine.get(), POLLIN, 10000), WaitEnd::Ready);
    EXPECT_EQ(ticks, 3);  // the window's timers ran while it waited
}

TEST_F(QtEventWaitTest, AlreadyReadyReturnsAtOnce) {
    peerWrites();
    EXPECT_EQ(wait.waitFd(mine.get(), POLLIN, -1), WaitEnd::Ready);
    EXPECT_EQ(wait.waitFd(mine.get(), POLLOUT, 0), WaitEnd::Ready);
}

TEST_F(QtEventWaitTest, WakesForAPeerThatHangsUp) {
    QTimer::singleShot(5, [&] { peer.reset(); });
    EXPECT_EQ(wait.waitFd(mine.get(), POLLIN, 10000), WaitEnd::Ready);
}

TEST_F(QtEventWaitTest, TimesOutWhenNothingArrives) {
    EXPECT_EQ(wait.waitFd(mine.get(), POLLIN, 30), WaitEnd::TimedOut);
    EXPECT_EQ(wait.waitFd(mine.get(), POLLIN, 0), WaitEnd::TimedOut);
    EXPECT_FALSE(wait.cancelled());
}

TEST_F(QtEventWaitTest, CancelEndsThePendingWaitAndEveryLaterOne) {
    QTimer::singleShot(5, [&] { wait.cancel(); });
    EXPECT_EQ(wait.waitFd(mine.get(), POLLIN, -1), WaitEnd::Cancelled);
    EXPECT_TRUE(wait.cancelled());
    peerWrites();  // even a ready socket does not count any more
    EXPECT_EQ(wait.waitFd(mine.get(), POLLIN, -1), WaitEnd::Cancelled);
}

TEST_F(QtEventWaitTest, CancelEndsNestedWaitsToo) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    UniqueFd other(fds[0]), otherPeer(fds[1]);
    WaitEnd inner = WaitEnd::Ready;
    QTimer::singleShot(5, [&] {
        QTimer::singleShot(5, [&] { wait.cancel(); });
        inner = wait.waitFd(other.get(), POLLIN, -1);
    });
    EXPECT_EQ(wait.waitFd(mine.get(), POLLIN, -1), WaitEnd::Cancelled);
    EXPECT_EQ(inner, WaitEnd::Cancelled);
}

// The application quitting ends every nested loop without telling it why; the
// wait must not take that for readiness, nor spin on loops that return at once.
TEST_F(QtEventWaitTest, AnApplicationQuitDuringAWaitCountsAsCancelled) {
    WaitEnd end = WaitEnd::Ready;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(5, [] { QCoreApplication::exit(0); });
        end = wait.waitFd(mine.get(), POLLIN, -1);
    });
    QCoreApplication::exec();
    EXPECT_EQ(end, WaitEnd::Cancelled);
    EXPECT_TRUE(wait.cancelled());
}

TEST_F(QtEventWaitTest, PumpRunsPostedEvents) {
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    wait.pump();
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace vimbrel::test
