// Longest event-loop stall while the tool's components wait and work, with
// the window's own wait (a nested Qt event loop, pumped per read):
//
//   bench_event_stall PAGE [--wait-ms 2000]
//
// Phases, each timed by a 1 ms timer: the bare loop doing nothing (the
// machine's floor), a Get waiting on a server that stays silent and then
// sends 1 MB, a Get of a body dripped a few bytes at a time, and a scan of
// PAGE (a generated page; the window's scanner settings, one event per
// matching line). Run with QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/qt_event_wait.h"
#include "bench/stall_meter.h"
#include "platform/failure.h"
#include "platform/grep.h"
#include "platform/http_client.h"
#include "tests/support/testdata/temp_dir.h"
#include "tests/support/testdata/test_server.h"

using namespace vimbrel;
using namespace vimbrel::bench;

namespace {

std::string answerWithBody(std::size_t bytes) {
    return "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\nContent-Length: " + std::to_string(bytes) + "\r\n\r\n" +
           std::string(bytes, 'x');
}

struct Phases {
    std::string page;
    int waitMs = 2000;
    bool failed = false;

    TickMeter ticks;
    QtEventWait qtWait;
    MeteredWait wait{qtWait};
    test::TempDir dir;

    template <class Work>
    void phase(const std::string& name, Work work, bool metered = true) {
        StallFigures f;
        ticks.begin();
        wait.begin();
        try {
            work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
            failed = true;
        }
        wait.end(f);
        ticks.end(f);
        printStallRow(name, f, metered);
    }

    void get(test::TestServer& server) {
        TNMHTTP client;
        client.TimeOut = 5000;
        client.Body = dir.file("data.gif").string();
        client.InputFileMode = true;
        client.setWait(&wait);
        client.Get(server.url("/map"));
    }

    void run() {
        printStallHeader();
        phase("idle loop (the machine's floor)", [&] {
            QEventLoop loop;
            QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
            loop.exec();
        }, false);

        test::TestServer server;
        server.enqueue(test::Reply().pause(std::chrono::milliseconds(waitMs)).send(answerWithBody(1 << 20)));
        phase("Get: server silent, then 1 MB", [&] { get(server); });

        test::Reply drip;
        drip.send("HTTP/1.0 200 OK\r\n\r\n");
        for (int i = 0; i < waitMs / 10; ++i)
            drip.send(std::string(64, 'x')).pause(std::chrono::milliseconds(10));
        server.enqueue(drip);
        phase("Get: body dripped 64 B per 10 ms", [&] { get(server); });

        long matches = 0;
        phase("scan of the page", [&] {
            TGrep grep;
            grep.Pattern = "http://127.0.0.1:8053/";
            grep.setWait(&wait);
            grep.OnMatch = [&](TGrep&, RE_LineInfo_t&) { ++matches; };
            grep.Scan(page);
        });
        std::printf("(scan: %ld matching lines)\n", matches);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Phases phases;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--wait-ms" && i + 1 < argc)
            phases.waitMs = std::atoi(argv[++i]);
        else
            phases.page = arg;
    }
    if (phases.page.empty()) {
        std::fprintf(stderr, "usage: %s PAGE [--wait-ms MS]\n", argv[0]);
        return 2;
    }
    QTimer::singleShot(0, [&] {
        phases.run();
        QCoreApplication::quit();
    });
    QApplication::exec();
    return phases.failed ? 1 : 0;
}
