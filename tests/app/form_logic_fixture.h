#pragma once

// The window's logic under a face that records what it is asked, with no
// toolkit at all: what every window (Qt or Win32) relies on the logic for.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/form_logic.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {

using Events = std::vector<std::string>;

// Records, in order, what the logic asks of the window: "busy" and "idle",
// "map" and "composite" (with the pictures kept), "save dialog",
// "failure: <text>"; and "cancel waits" from its RecordingWait.
class RecordingFace final : public FormFace {
public:
    SearchFields fields;
    // chooseSaveFile's answers in turn; once they run out, a cancel.
    std::deque<std::optional<std::string>> saveAnswers;
    // Runs inside chooseSaveFile, as anything may in a dialog's own event loop.
    std::function<void()> duringSaveDialog;

    Events events;
    std::vector<Bitmap24> maps, composites;

    SearchFields readFields() override { return fields; }
    void showMap(const Bitmap24& map) override {
        events.push_back("map");
        maps.push_back(map);
    }
    void showComposite(const Bitmap24& composite) override {
        events.push_back("composite");
        composites.push_back(composite);
    }
    std::optional<std::string> chooseSaveFile() override {
        events.push_back("save dialog");
        if (duringSaveDialog) duringSaveDialog();
        if (saveAnswers.empty()) return std::nullopt;
        std::optional<std::string> answer = saveAnswers.front();
        saveAnswers.pop_front();
        return answer;
    }
    void showFailure(const std::string& message) override { events.push_back("failure: " + message); }
    void showBusy(bool busy) override { events.push_back(busy ? "busy" : "idle"); }
};

// The logic's wait: plain poll(2), turning `onPump` as PollWait does, that
// records "cancel waits" in `events` when the logic cancels it.
class RecordingWait final : public EventWait {
public:
    RecordingWait(Events& events, std::function<void()> onPump) : events_(events), inner_(std::move(onPump)) {}

    WaitEnd waitFd(int fd, short events, int timeoutMs) override { return inner_.waitFd(fd, events, timeoutMs); }
    void pump() override { inner_.pump(); }

private:
    void endPendingWaits() override {
        events_.push_back("cancel waits");
        inner_.cancel();
    }

    Events& events_;
    PollWait inner_;
};

// A window's logic over a RecordingFace, its working files in a fresh folder.
// `duringWaits` runs on every turn of the logic's waits, as a window's events would.
class FormLogicTest : public ::testing::Test {
protected:
    // The services at `locationBase` (the default is never reached: the discard port).
    void makeLogic(const std::string& locationBase = "http://127.0.0.1:9") {
        logic = std::make_unique<FormLogic>(
            face, wait, LookupConfig{locationBase + "/cgi-bin/ip2ll?name=", locationBase + "/", dir.folder()});
    }

    TempDir dir;
    std::function<void()> duringWaits;
    RecordingFace face;
    RecordingWait wait{face.events, [this] {
        if (duringWaits) duringWaits();
    }};
    std::unique_ptr<FormLogic> logic;
};

}  // namespace vimbrel::test
