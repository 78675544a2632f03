// The wait that keeps the window's messages flowing while a lookup waits.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <thread>

#include "app/win32/win32_event_wait.h"
#include "platform/wake_signal.h"
#include "tests/app/win32/message_target.h"

namespace vimbrel {
namespace {

using test::MessageTarget;

// Each test gets a fresh wait, a wake signal whose fd is the socket waited on, and a message
// target; the closures given to target.post run only when the wait dispatches this thread's
// messages, as the tests below show.
class Win32EventWaitTest : public ::testing::Test {
protected:
    // Called after every test, since several tests leave messages on the thread's queue that the
    // wait did not take.
    void TearDown() override { test::drainThreadQueue(); }

    Win32EventWait wait;
    WakeSignal signal;
    MessageTarget target;
};

// The posted closure can only run while waitFd dispatches messages, and it raises the signal
// itself, so an endless wait that ends Ready proves both that messages flow and that a wake raised
// from inside a message is seen.
TEST_F(Win32EventWaitTest, MessagesRunWhileWaitingAndTheirWakeEndsTheWait) {
    bool ran = false;
    target.post([&] {
        ran = true;
        signal.raise();
    });
    // A timeout of -1 never expires: the call returns only because the closure's raise made the fd
    // readable.
    EXPECT_EQ(wait.waitFd(signal.fd(), POLLIN, -1), WaitEnd::Ready);
    EXPECT_TRUE(ran);
}

TEST_F(Win32EventWaitTest, AWakeFromAnotherThreadEndsTheWaitWithoutAnyMessage) {
    // The raise comes from a second thread while the main thread is blocked with an empty queue,
    // so the wait must watch the socket itself and not only the message queue.
    std::thread raiser([&] { signal.raise(); });
    EXPECT_EQ(wait.waitFd(signal.fd(), POLLIN, -1), WaitEnd::Ready);
    raiser.join();
}

// The socket is readable before the wait starts, yet the queued message still runs, so waitFd
// dispatches pending messages even when it could return at once.
TEST_F(Win32EventWaitTest, AReadySocketEndsAtOnceAndStillLetsQueuedMessagesRun) {
    signal.raise();
    bool ran = false;
    target.post([&] { ran = true; });
    EXPECT_EQ(wait.waitFd(signal.fd(), POLLIN, -1), WaitEnd::Ready);
    EXPECT_TRUE(ran);
    // The socket stays readable: so does every later wait on it.
    EXPECT_EQ(wait.waitFd(signal.fd(), POLLIN, 0), WaitEnd::Ready);
}

TEST_F(Win32EventWaitTest, TimesOutWhenNothingArrives) {
    bool ran = false;
    target.post([&] { ran = true; });
    // Nothing raises the signal, so after 30 ms the wait gives TimedOut; the posted closure ran
    // during those 30 ms.
    EXPECT_EQ(wait.waitFd(signal.fd(), POLLIN, 30), WaitEnd::TimedOut);
    EXPECT_TRUE(ran);
    // A timeout of 0 checks once and returns TimedOut at once while the socket is unreadable.
    EXPECT_EQ(wait.waitFd(signal.fd(), POLLIN, 0), WaitEnd::TimedOut);
}

TEST_F(Win32EventWaitTest, AWritableSocketIsReadyForPollout) {
    // The signal's socket takes writes with nothing raised, so POLLOUT ends an endless wait with
    // Ready.
    EXPECT_EQ(wait.waitFd(signal.fd(), POLLOUT, -1), WaitEnd::Ready);
}

// Cancel sticks: afterwards even a raised signal, which would otherwise end the wait Ready, gives
// Cancelled, and cancelled() stays true.
TEST_F(Win32EventWaitTest, CancelFromAMessageEndsThePendingWaitAndEveryLaterOne) {
    target.post([&] { wait.cancel(); });
    EXPECT_EQ(wait.waitFd(signal.fd(), POLLIN, -1), WaitEnd::Cancelled);
    EXPECT_TRUE(wait.cancelled());
    signal.raise();
    EXPECT_EQ(wait.waitFd(signal.fd(), POLLIN, -1), WaitEnd::Cancelled);
}

TEST_F(Win32EventWaitTest, CancelFromAnotherThreadEndsThePendingWait) {
    std::thread canceller([&] { wait.cancel(); });
    EXPECT_EQ(wait.waitFd(signal.fd(), POLLIN, -1), WaitEnd::Cancelled);
    canceller.join();
}

// The outer wait dispatches the first closure, which queues a cancel and then waits on a second
// signal; the nested wait dispatches the cancel and returns Cancelled, and the outer wait,
// resuming after the closure, sees the same cancelled state.
TEST_F(Win32EventWaitTest, CancelInsideANestedWaitEndsTheOuterOneToo) {
    WakeSignal inner;
    // Starts as Ready so the check below shows the nested wait really returned Cancelled.
    WaitEnd innerEnd = WaitEnd::Ready;
    target.post([&] {
        target.post([&] { wait.cancel(); });
        innerEnd = wait.waitFd(inner.fd(), POLLIN, -1);
    });
    EXPECT_EQ(wait.waitFd(signal.fd(), POLLIN, -1), WaitEnd::Cancelled);
    EXPECT_EQ(innerEnd, WaitEnd::Cancelled);
}

// WM_QUIT met inside the wait cancels it, and the quit with its code 7 is still on the queue
// afterwards for the outer loop to take.
TEST_F(Win32EventWaitTest, QuitInsideAWaitCancelsItAndReachesTheOuterLoop) {
    target.post([] { ::PostQuitMessage(7); });
    EXPECT_EQ(wait.waitFd(signal.fd(), POLLIN, -1), WaitEnd::Cancelled);
    EXPECT_TRUE(wait.cancelled());
    MSG message;
    ASSERT_TRUE(::PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(message.wParam, 7u);
}

// pump dispatches both queued closures and returns without waiting, leaving the wait uncancelled.
TEST_F(Win32EventWaitTest, PumpRunsWhatIsQueuedAndReturns) {
    int runs = 0;
    target.post([&] { ++runs; });
    target.post([&] { ++runs; });
    wait.pump();
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(wait.cancelled());
}

// A quit queued before pump: pump takes it, cancels, and posts it again, so code 3 can still be
// read from the queue.
TEST_F(Win32EventWaitTest, PumpMeetingQuitPostsItAgainAndCancels) {
    ::PostQuitMessage(3);
    wait.pump();
    EXPECT_TRUE(wait.cancelled());
    MSG message;
    ASSERT_TRUE(::PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(message.wParam, 3u);
}

}  // namespace
}  // namespace vimbrel
