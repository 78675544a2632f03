// The tool's start-up as the shipped executable runs it, with what the process
// tests need instead of the compiled-in services: a test-only build, so none of
// this reaches users.
//
//   vimbrel_probe --location <http://host:port> --folder <dir/>   the services and working folder
//                 [--search <host>]        clicks Search with that host once the window is up
//                 [--close-on-stdin]       closes the window when a line arrives on stdin
//                 [--fail-startup <text>]  start-up fails with that text
//                 [--unanswered-names]     host names (not IPv4 literals) are never resolved: their
//                                          lookup waits until its time-out or a close
//                 [--report-stages]        to stderr: "stage: <stage>" whenever the lookup enters
//                                          another stage, "closed during: <stage>" (or "idle") when
//                                          the window closes, and "after close: <stage> <end>" for
//                                          a wait that ended otherwise than cancelled after the close
//                 [--close-in <stage>]     closes the window once the lookup enters that stage;
//                                          the close goes through the event loop, so the stage's
//                                          own waiting or pumping delivers it
// Stages: "page name lookup", "page connect", "page send", "page response",
// "scan", and the same four of the map client with "map" in front.
// Whatever the error display shows goes to stdout as "caption|text" lines.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/error_display.h"
#include "app/mainform_source.h"
#include "app/startup.h"
#include "platform/failure.h"
#include "platform/resolver.h"

// Sanitizer builds: fontconfig keeps its caches until exit on purpose.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

void toStderr(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Keeps every lookup and never completes one.
class UnansweredResolver final : public vimbrel::Resolver {
public:
    std::shared_ptr<vimbrel::ResolveState> start(const std::string&) override {
        pending_.push_back(std::make_shared<vimbrel::ResolveState>());
        return pending_.back();
    }

private:
    std::vector<std::shared_ptr<vimbrel::ResolveState>> pending_;
};

// Which stage of the lookup is running: the innermost wait or pump of a component.
class StageTracker {
public:
    StageTracker(vimbrel::TMainForm& form, bool report, std::string closeIn)
        : form_(form), report_(report), closeIn_(std::move(closeIn)) {}

    void enter(const std::string& stage) {
        active_.push_back(stage);
        if (report_ && stage != lastReported_) toStderr("stage: " + stage);
        lastReported_ = stage;
        if (!closeIn_.empty() && stage == closeIn_) {
            closeIn_.clear();
            QMetaObject::invokeMethod(&form_, [this] { form_.close(); }, Qt::QueuedConnection);
        }
    }
    void leave() { active_.pop_back(); }

    void closed() {
        if (report_) toStderr("closed during: " + (active_.empty() ? std::string("idle") : active_.back()));
    }
    void ended(const std::string& stage, vimbrel::WaitEnd end) {
        if (!report_ || !form_.closed() || end == vimbrel::WaitEnd::Cancelled) return;
        toStderr("after close: " + stage + (end == vimbrel::WaitEnd::Ready ? " ready" : " timed out"));
    }

private:
    vimbrel::TMainForm& form_;
    bool report_;
    std::string closeIn_;
    std::vector<std::string> active_;
    std::string lastReported_;
};

// A component's wait, passed on to the window's own, telling the tracker what it waits for.
class StageWait final : public vimbrel::EventWait {
public:
    StageWait(vimbrel::EventWait& inner, StageTracker& tracker, std::string component, bool http)
        : inner_(inner), tracker_(tracker), component_(std::move(component)), http_(http) {}

    vimbrel::WaitEnd waitFd(int fd, short events, int timeoutMs) override {
        const std::string stage = component_ + " " + what(fd, events);
        tracker_.enter(stage);
        const vimbrel::WaitEnd end = inner_.waitFd(fd, events, timeoutMs);
        tracker_.leave();
        tracker_.ended(stage, end);
        return end;
    }
    // The HTTP client pumps only between chunks of the response; the scanner after every read.
    void pump() override {
        tracker_.enter(http_ ? component_ + " response" : component_);
        inner_.pump();
        tracker_.leave();
    }
    bool cancelled() const override { return inner_.cancelled(); }

private:
    // The name lookup waits on a descriptor that is no socket; a connect in
    // progress on a socket that has no peer yet.
    static std::string what(int fd, short events) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && !S_ISSOCK(st.st_mode)) return "name lookup";
        if (events & POLLOUT) {
            sockaddr_storage peer{};
            socklen_t len = sizeof peer;
            const bool connected = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
            return connected ? "send" : "connect";
        }
        return "response";
    }

    vimbrel::EventWait& inner_;
    StageTracker& tracker_;
    std::string component_;
    bool http_;
};

}  // namespace

int main(int argc, char** argv) {
    std::string location, folder, search, failure, closeIn;
    bool closeOnStdin = false, unansweredNames = false, reportStages = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--location") location = value();
        else if (arg == "--folder") folder = value();
        else if (arg == "--search") search = value();
        else if (arg == "--fail-startup") failure = value();
        else if (arg == "--close-on-stdin") closeOnStdin = true;
        else if (arg == "--unanswered-names") unansweredNames = true;
        else if (arg == "--report-stages") reportStages = true;
        else if (arg == "--close-in") closeIn = value();
    }

    vimbrel::setErrorPresenter([](QWidget*, const QString& caption, const QString& text) {
        std::printf("%s|%s\n", caption.toUtf8().constData(), text.toUtf8().constData());
        std::fflush(stdout);
    });

    UnansweredResolver unanswered;
    std::unique_ptr<StageTracker> tracker;
    std::vector<std::unique_ptr<StageWait>> waits;

    vimbrel::StartupHooks hooks;
    hooks.config = [&] {
        if (!failure.empty()) throw vimbrel::Failure(failure);
        return vimbrel::LookupConfig{location + "/cgi-bin/ip2ll?name=", location + "/", folder};
    };
    hooks.windowShown = [&](vimbrel::TMainForm& form) {
        if (unansweredNames) {
            form.NMHTTP.setResolver(&unanswered);
            form.NMHTTP2.setResolver(&unanswered);
        }
        if (reportStages || !closeIn.empty()) {
            tracker = std::make_unique<StageTracker>(form, reportStages, closeIn);
            auto wrap = [&](std::string component, bool http) {
                waits.push_back(std::make_unique<StageWait>(form.Wait, *tracker, std::move(component), http));
                return waits.back().get();
            };
            form.NMHTTP.setWait(wrap("page", true));
            form.Grep.setWait(wrap("scan", false));
            form.NMHTTP2.setWait(wrap("map", true));
            QObject::connect(&form, &vimbrel::TMainForm::formClosed, &form, [&] { tracker->closed(); });
        }
        if (closeOnStdin) {
            auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &form);
            QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form, notifier] {
                notifier->setEnabled(false);
                form.close();
            });
        }
        if (!search.empty()) {
            form.EditServerAdress->setText(QString::fromStdString(search));
            QTimer::singleShot(0, &form, [&form] { form.ToolbarButtonSearchClick(); });
        }
    };
    return vimbrel::runApplication(argc, argv, hooks);
}
