// A location page of 1 GB whose only map link is its last line: the window
// must keep handling its events through the download and the scan, and the
// map must still arrive.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <iostream>

#include "app/mainform_source.h"
#include "tests/app/qt_app.h"
#include "tests/support/gif_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

namespace vimbrel::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kPageBytes = std::uint64_t{1} << 30;
// The page file, with room to spare for whatever else writes to the same disk meanwhile.
constexpr std::uint64_t kSpaceNeeded = std::uint64_t{3} << 30;

// Event-loop ticks during a call: the longest time the window went without its events.
class TickGaps {
public:
    TickGaps() {
        ticker_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker_, &QTimer::timeout, [this] { tick(); });
    }
    void during(const std::function<void()>& call) {
        clock_.start();
        last_ = 0;
        ticker_.start(1);
        call();
        ticker_.stop();
        tick();  // the stretch from the last tick to the end counts too
    }
    qint64 largestGapMs() const { return largest_; }
    qint64 ticks() const { return ticks_; }

private:
    void tick() {
        const qint64 now = clock_.elapsed();
        largest_ = std::max(largest_, now - last_);
        last_ = now;
        ++ticks_;
    }
    QTimer ticker_;
    QElapsedTimer clock_;
    qint64 last_ = 0, largest_ = 0, ticks_ = 0;
};

TEST(BigPageTest, AGigabytePageKeepsTheWindowResponsiveAndItsLastLineBringsTheMap) {
    qtApp();
    TempDir dir;
    const fs::space_info space = fs::space(dir.path());
    if (space.available < kSpaceNeeded)
        GTEST_SKIP() << "needs " << (kSpaceNeeded >> 20) << " MB free in " << dir.path() << ", has "
                     << (space.available >> 20) << " MB";

    TestServer server;
    std::vector<std::uint8_t> indices(512 * 256, 0);
    for (int y = 100; y < 104; ++y)
        for (int x = 200; x < 204; ++x) indices[static_cast<std::size_t>(y) * 512 + x] = 1;
    const GifRecipe map = singleFrameGif(512, 256, ColorTable{{255, 255, 255}, {200, 0, 0}}, indices);
    const std::string gif = buildGif(map).bytes;

    // Lines of 128 bytes up to 1 GB, then the one line naming a map.
    std::string filler = "<p>" + std::string(119, 'x') + "</p>\r\n";
    ASSERT_EQ(filler.size(), 128u);
    const std::uint64_t fillerLines = kPageBytes / filler.size() - 1;
    const std::string mapLine = "<img src=\"" + server.url("/x/mark=Z") + "\">\r\n";
    server.setResponder([&](const std::string& head) {
        if (head.find("mark=Z/proj=rect/format=.gif ") != std::string::npos) return Reply::http("HTTP/1.0 200 OK", gif);
        if (head.find("name=again ") != std::string::npos) return Reply::http("HTTP/1.0 200 OK", "no links\r\n");
        return Reply().send("HTTP/1.0 200 OK\r\n\r\n").repeat(filler, fillerLines).send(mapLine);
    });

    RecordedErrors errors;
    TMainForm form(configFor(server.url(""), dir.folder()));
    form.show();
    form.EditServerAdress->setText(QStringLiteral("8.8.8.8"));

    TickGaps gaps;
    QElapsedTimer total;
    total.start();
    gaps.during([&] { form.ToolbarButtonSearch->click(); });
    const qint64 totalMs = total.elapsed();
    std::cout << "[ big page ] lookup took " << totalMs << " ms; " << gaps.ticks()
              << " ticks of a 1 ms timer, largest gap " << gaps.largestGapMs() << " ms\n";
    RecordProperty("LargestGapMs", static_cast<int>(gaps.largestGapMs()));

    EXPECT_TRUE(errors.shown().empty());
    EXPECT_EQ(fs::file_size(dir.file("default.htm")), fillerLines * filler.size() + mapLine.size());
    ASSERT_EQ(server.connectionCount(), 2u);
    EXPECT_EQ(form.Image1->picture(), toQImage(expectedPicture(map)));
    EXPECT_LT(gaps.largestGapMs(), 1000) << "the window went without its events that long";

    // The next lookup empties the big page file first.
    form.EditServerAdress->setText(QStringLiteral("again"));
    TickGaps next;
    next.during([&] { form.ToolbarButtonSearch->click(); });
    std::cout << "[ big page ] the next lookup, over the big page file: largest gap " << next.largestGapMs() << " ms\n";
    RecordProperty("NextLookupLargestGapMs", static_cast<int>(next.largestGapMs()));
    EXPECT_TRUE(errors.shown().empty());
    EXPECT_EQ(readFile(dir.file("default.htm")), "no links\r\n");
    EXPECT_LT(next.largestGapMs(), 1000) << "the window went without its events that long";
}

}  // namespace
}  // namespace vimbrel::test
