#include "lookup/command_rules.h"

#include <exception>

#include "platform/event_wait.h"

namespace vimbrel {
namespace {

// The busy look from construction to destruction, however the lookup ends.
class BusyScope {
public:
    BusyScope(bool& running, BusyLook& look) : running_(running), look_(look) {
        running_ = true;
        look_.showBusy(true);
    }
    ~BusyScope() {
        look_.showBusy(false);
        running_ = false;
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& running_;
    BusyLook& look_;
};

}  // namespace

CommandRules::CommandRules(BusyLook& look, FailureShow showFailure, const EventWait& wait)
    : look_(look), showFailure_(std::move(showFailure)), wait_(wait) {}

void CommandRules::ensureOpen() const { throwIfCancelled(wait_); }

void CommandRules::guarded(const std::function<void()>& command) {
    try {
        ensureOpen();
        command();
    } catch (const Cancelled&) {
        // The window is closing: the command ends here, and there is nobody to tell.
    } catch (const std::exception& e) {
        // Shown once the command's own state (the busy look of a lookup) is gone:
        // the catch runs only after the unwinding.
        showFailure_(e.what());
    }
}

void CommandRules::runLookup(const std::function<void()>& lookup) {
    if (lookupRunning_) return;
    guarded([&] {
        BusyScope busy(lookupRunning_, look_);
        lookup();
    });
}

void CommandRules::runUnlessBusy(const std::function<void()>& command) {
    if (lookupRunning_) return;
    guarded(command);
}

}  // namespace vimbrel
