#include "app/qt_event_wait.h"

#include <poll.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <optional>

#include "platform/poll_one.h"

namespace vimbrel {

WaitEnd QtEventWait::waitFd(int fd, short events, int timeoutMs) {
    if (cancelled()) return WaitEnd::Cancelled;

    // Already ready (or in error, which the caller's next call reports): no loop
    // needed, but the window still gets its turn.
    if (pollOne(fd, events, 0) != 0) {
        pump();
        return cancelled() ? WaitEnd::Cancelled : WaitEnd::Ready;
    }
    if (timeoutMs == 0) {
        pump();
        return cancelled() ? WaitEnd::Cancelled : WaitEnd::TimedOut;
    }

    // The loop's own return value says nothing about why it ended (an application
    // quit ends every nested loop too), so the reason is recorded here.
    QEventLoop loop;
    std::optional<WaitEnd> end;
    auto finish = [&](WaitEnd why) {
        if (!end) {
            end = why;
            loop.quit();
        }
    };

    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    auto watch = [&](QSocketNotifier::Type type) {
        auto n = std::make_unique<QSocketNotifier>(fd, type);
        QObject::connect(n.get(), &QSocketNotifier::activated, &loop, [&] { finish(WaitEnd::Ready); });
        notifiers.push_back(std::move(n));
    };
    // Errors and hang-ups wake the read and write notifiers whatever was asked.
    if (events & POLLIN || !(events & (POLLOUT | POLLPRI))) watch(QSocketNotifier::Read);
    if (events & POLLOUT) watch(QSocketNotifier::Write);
    if (events & POLLPRI) watch(QSocketNotifier::Exception);

    QTimer timer;
    if (timeoutMs > 0) {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] { finish(WaitEnd::TimedOut); });
        timer.start(timeoutMs);
    }

    pending_.push_back(finish);
    loop.exec();
    pending_.pop_back();

    if (cancelled()) return WaitEnd::Cancelled;
    if (!end) {
        // Woken by nothing of ours: the application is quitting, and every
        // nested loop would return at once from now on.
        cancel();
        return WaitEnd::Cancelled;
    }
    return *end;
}

void QtEventWait::pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtEventWait::endPendingWaits() {
    // Copy: a finish may run code that starts or ends other waits.
    auto pending = pending_;
    for (auto& finish : pending) finish(WaitEnd::Cancelled);
}

}  // namespace vimbrel
