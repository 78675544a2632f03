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
#include "tests/support/testdata/gif_builder.h"
#include "tests/support/testdata/temp_dir.h"
#include "tests/support/testdata/test_server.h"

namespace vimbrel::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kPageBytes = std::uint64_t{1} << 30;
// The page file, with room to spare for whatever else writes to the same disk meanwhile.
constexpr std::uint64_t kSpaceNeeded = std::uint64_t{3} << 30;

// Turns of the window's event loop during a call, seen by a zero-interval timer,
// which fires on every turn. What is checked is how much work lay between two
// turns (page bytes that arrived, scanner reads), which a loaded machine does
// not change; the longest gap in time is only reported, as a figure.
class LoopTurns {
public:
    explicit LoopTurns(fs::path growing) : growing_(std::move(growing)) {
        QObject::connect(&ticker_, &QTimer::timeout, [this] { turn(); });
    }
    void during(const std::function<void()>& call) {
        clock_.start();
        lastMs_ = 0;
        lastSize_ = currentSize();
        ticker_.start(0);
        call();
        ticker_.stop();
        turn();  // the stretch from the last turn to the end counts too
    }
    std::uint64_t turns() const { return turns_; }
    std::uint64_t mostBytesBetweenTurns() const { return mostBytes_; }
    qint64 longestGapMs() const { return longestMs_; }

private:
    std::uint64_t currentSize() const {
        std::error_code ec;
        const auto size = fs::file_size(growing_, ec);
        return ec ? 0 : size;
    }
    void turn() {
        const qint64 now = clock_.elapsed();
        longestMs_ = std::max(longestMs_, now - lastMs_);
        lastMs_ = now;
        const std::uint64_t size = currentSize();
        if (size > lastSize_) mostBytes_ = std::max(mostBytes_, size - lastSize_);
        lastSize_ = size;
        ++turns_;
    }
    fs::path growing_;
    QTimer ticker_;
    QElapsedTimer clock_;
    qint64 lastMs_ = 0, longestMs_ = 0;
    std::uint64_t lastSize_ = 0, mostBytes_ = 0, turns_ = 0;
};

// The client pumps after every receive of at most 64 KB; a few of them may land
// between two turns when the kernel hands over more at once.
constexpr std::uint64_t kMostBytesBetweenTurns = 4 << 20;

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

    LoopTurns turns(dir.file("default.htm"));
    QElapsedTimer total;
    total.start();
    turns.during([&] { form.ToolbarButtonSearch->click(); });
    const qint64 totalMs = total.elapsed();
    std::cout << "[ big page ] lookup took " << totalMs << " ms; " << turns.turns() << " turns of the event loop, at most "
              << turns.mostBytesBetweenTurns() << " page bytes between two, longest gap " << turns.longestGapMs() << " ms\n";
    RecordProperty("LargestGapMs", static_cast<int>(turns.longestGapMs()));

    EXPECT_TRUE(errors.shown().empty());
    EXPECT_EQ(fs::file_size(dir.file("default.htm")), fillerLines * filler.size() + mapLine.size());
    ASSERT_EQ(server.connectionCount(), 2u);
    EXPECT_EQ(form.Image1->picture(), toQImage(expectedPicture(map)));
    EXPECT_LE(turns.mostBytesBetweenTurns(), kMostBytesBetweenTurns) << "the download held the window's events";
    // The scanner lets the events run after every read of 102,400 bytes.
    EXPECT_GE(turns.turns(), kPageBytes / TGrep::DefaultReadSize) << "the scan held the window's events";

    // The next lookup empties the big page file first.
    form.EditServerAdress->setText(QStringLiteral("again"));
    // Emptying the big file runs off the window's thread (its own test is the
    // HTTP client's); here the time it held the window is reported, not judged.
    LoopTurns next(dir.file("default.htm"));
    next.during([&] { form.ToolbarButtonSearch->click(); });
    std::cout << "[ big page ] the next lookup, over the big page file: longest gap " << next.longestGapMs() << " ms\n";
    RecordProperty("NextLookupLargestGapMs", static_cast<int>(next.longestGapMs()));
    EXPECT_TRUE(errors.shown().empty());
    EXPECT_EQ(readFile(dir.file("default.htm")), "no links\r\n");
}

}  // namespace
}  // namespace vimbrel::test
