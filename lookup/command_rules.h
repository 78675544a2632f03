#pragma once

#include <functional>
#include <string>

namespace vimbrel {

class EventWait;

// What a window shows while a lookup runs: Search and Save off and the busy
// cursor (true), or everything back (false).
class BusyLook {
public:
    virtual ~BusyLook() = default;
    virtual void showBusy(bool busy) = 0;
};

// The busy and close rules of the window's commands, the same whatever draws
// the window. A lookup waits with the window's events flowing, so a second
// command can arrive during it, and so can the close.
class CommandRules {
public:
    // `showFailure` gets a failure's text, in the system's code page. The
    // window is closing once `wait` is cancelled (EventWait::cancel).
    using FailureShow = std::function<void(const std::string& message)>;
    CommandRules(BusyLook& look, FailureShow showFailure, const EventWait& wait);

    bool lookupRunning() const { return lookupRunning_; }

    // The one check of "the window is closing": raises Cancelled once it is.
    void ensureOpen() const;

    // Runs `command` unless the window is closing; a close during it ends it
    // without a word (Cancelled), and any other failure leaving it is shown.
    void guarded(const std::function<void()>& command);

    // Search: refused while a lookup runs; the busy look for as long as this one does.
    void runLookup(const std::function<void()>& lookup);

    // Save: refused while a lookup runs.
    void runUnlessBusy(const std::function<void()>& command);

private:
    BusyLook& look_;
    FailureShow showFailure_;
    const EventWait& wait_;
    bool lookupRunning_ = false;
};

}  // namespace vimbrel
