// The tool's start-up as the shipped executable runs it, with what the process
// tests need instead of the compiled-in services: a test-only build, so none of
// this reaches users.
//
//   vimbrel_probe --location <http://host:port> --folder <dir/>   the services and working folder
//                 [--search <host>]        clicks Search with that host once the window is up
//                 [--save-as <path>]       (repeatable) then clicks Save and answers the dialog
//                                          with that name, once for each, in order
//                 [--close-on-stdin]       closes the window when a line arrives on stdin
//                 [--fail-startup <text>]  start-up fails with that text
//                 [--unanswered-names]     host names (not IPv4 literals) are never resolved: their
//                                          lookup waits until its time-out or a close
//                 [--report-stages]        to stderr: "stage: <stage>" whenever the lookup enters
//                                          another stage, "closed during: <stage>" (or "idle") when
//                                          the window closes, and "after close: <stage> <end>" for
//                                          a wait that ended otherwise than cancelled after the close
//                 [--float <toolbar>]      once the window is up, floats that toolbar and, once
//                                          the floating toolbar is shown, docks it again; to stderr
//                                          "floated: <toolbar>" and "docked: <toolbar> in row <n>"
//                 [--close-in <stage>]     closes the window once the lookup enters that stage;
//                                          the close goes through the event loop, so the stage's
//                                          own waiting or pumping delivers it
// Stages: "page name lookup", "page connect", "page send", "page response",
// "page file" (emptying or closing the page file), "scan", and the same five of
// the map client with "map" in front.
// Whatever the error display shows goes to stdout as "caption|text" lines.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/error_display.h"
#include "app/mainform_source.h"
#include "app/startup.h"
#include "platform/failure.h"
#include "platform/resolver.h"

// Sanitizer builds: fontconfig keeps its caches until exit on purpose, and
// Qt's Wayland platform leaves a few of libwayland-client's proxies to the
// end of the process. Their suppressed leaks are not listed either: a
// sanitizer log that is written at all counts as a report.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libwayland-client.so\n";
}
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace {

void toStderr(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// The system's resolver, or with `answers` off one that never completes a
// lookup. Either way it knows the descriptors its lookups are waited on by.
class ProbeResolver final : public vimbrel::Resolver {
public:
    explicit ProbeResolver(bool answers) : answers_(answers) {}

    std::shared_ptr<vimbrel::ResolveState> start(const std::string& host) override {
        auto state = answers_ ? vimbrel::systemResolver().start(host) : std::make_shared<vimbrel::ResolveState>();
        if (!answers_) unanswered_.push_back(state);  // kept, so its descriptor stays open and silent
        started_.push_back(state);
        return state;
    }
    bool isLookup(int fd) const {
        for (const auto& s : started_)
            if (auto state = s.lock(); state && state->fd() == fd) return true;
        return false;
    }

private:
    bool answers_;
    std::vector<std::weak_ptr<vimbrel::ResolveState>> started_;
    std::vector<std::shared_ptr<vimbrel::ResolveState>> unanswered_;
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
    StageWait(vimbrel::EventWait& inner, StageTracker& tracker, const ProbeResolver& resolver, std::string component,
              bool http)
        : inner_(inner), tracker_(tracker), resolver_(resolver), component_(std::move(component)), http_(http) {}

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
    // Besides the name lookup and the socket, the client waits for work on its
    // Body file; a connect in progress waits on a socket that has no peer yet.
    std::string what(int fd, short events) const {
        if (resolver_.isLookup(fd)) return "name lookup";
        struct stat st {};
        if (::fstat(fd, &st) == 0 && !S_ISSOCK(st.st_mode)) return "file";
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
    const ProbeResolver& resolver_;
    std::string component_;
    bool http_;
};

// Clicks Save and, once the dialog is up, types `path` into its name box and accepts.
// Answers the dialog as a person typing a new name would: whatever the list
// still has selected (the previous save's file, which Qt's file dialog prefers
// to the typed name) is let go first. Tried again on every tick for as long as
// the dialog is up, so an answer the dialog does not take (it was still
// setting itself up) is not the end of it.
void saveAs(vimbrel::TMainForm& form, const QString& path) {
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, &form, [&] {
        QFileDialog* dialog = form.SavePictureDialog();
        if (QApplication::activeModalWidget() != dialog) return;
        for (auto* view : dialog->findChildren<QAbstractItemView*>())
            if (view->selectionModel()) view->selectionModel()->clearSelection();
        if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setText(path);
        QMetaObject::invokeMethod(dialog, "accept");  // as the dialog's Save button
    });
    answer.start(5);
    form.ToolbarButtonSaveClick();
}

// Floats the toolbar, waits until its own window is shown, docks it again.
void floatAndDock(vimbrel::TMainForm& form, const QString& name) {
    auto* bar = form.findChild<vimbrel::TToolbar97*>(name);
    if (!bar) {
        toStderr("no toolbar " + name.toStdString());
        return;
    }
    bar->setFloating(true);
    auto* shown = new QTimer(bar);
    QObject::connect(shown, &QTimer::timeout, bar, [bar, shown, &form, name] {
        if (!bar->isWindow() || !bar->windowHandle() || !bar->windowHandle()->isExposed()) return;
        shown->deleteLater();
        toStderr("floated: " + name.toStdString());
        bar->setFloating(false);
        toStderr("docked: " + name.toStdString() + " in row " + std::to_string(form.UpDock->rowOf(bar)));
    });
    shown->start(5);
}

}  // namespace

int main(int argc, char** argv) {
    std::string location, folder, search, failure, closeIn, floatBar;
    QStringList saves;
    bool closeOnStdin = false, unansweredNames = false, reportStages = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--location") location = value();
        else if (arg == "--folder") folder = value();
        else if (arg == "--search") search = value();
        else if (arg == "--save-as") saves << QString::fromLocal8Bit(value());
        else if (arg == "--fail-startup") failure = value();
        else if (arg == "--close-on-stdin") closeOnStdin = true;
        else if (arg == "--unanswered-names") unansweredNames = true;
        else if (arg == "--report-stages") reportStages = true;
        else if (arg == "--close-in") closeIn = value();
        else if (arg == "--float") floatBar = value();
    }

    vimbrel::setErrorPresenter([](QWidget*, const QString& caption, const QString& text) {
        std::printf("%s|%s\n", caption.toUtf8().constData(), text.toUtf8().constData());
        std::fflush(stdout);
    });

    std::unique_ptr<ProbeResolver> resolver;
    std::unique_ptr<StageTracker> tracker;
    std::vector<std::unique_ptr<StageWait>> waits;

    vimbrel::StartupHooks hooks;
    hooks.config = [&] {
        if (!failure.empty()) throw vimbrel::Failure(failure);
        return vimbrel::LookupConfig{location + "/cgi-bin/ip2ll?name=", location + "/", folder};
    };
    hooks.windowShown = [&](vimbrel::TMainForm& form) {
        resolver = std::make_unique<ProbeResolver>(!unansweredNames);
        form.NMHTTP.setResolver(resolver.get());
        form.NMHTTP2.setResolver(resolver.get());
        if (reportStages || !closeIn.empty()) {
            tracker = std::make_unique<StageTracker>(form, reportStages, closeIn);
            auto wrap = [&](std::string component, bool http) {
                waits.push_back(std::make_unique<StageWait>(form.Wait, *tracker, *resolver, std::move(component), http));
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
        if (!floatBar.empty())
            QTimer::singleShot(0, &form, [&form, &floatBar] { floatAndDock(form, QString::fromStdString(floatBar)); });
        if (!search.empty()) form.EditServerAdress->setText(QString::fromStdString(search));
        if (!search.empty() || !saves.isEmpty()) {
            QTimer::singleShot(0, &form, [&form, &search, &saves] {
                if (!search.empty()) form.ToolbarButtonSearchClick();
                for (const QString& path : saves) saveAs(form, path);
            });
        }
    };
    return vimbrel::runApplication(argc, argv, hooks);
}
