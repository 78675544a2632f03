// The real window, started as the tool starts it, with timing and memory
// figures around it. A benchmark build only: nothing here reaches users.
//
//   bench_window startup [--runs N]
//       Starts itself 2 x N times (default N = 20), alternating: the tool's
//       start-up, and a bare QApplication showing an empty QWidget of the same
//       size (Qt's own floor on this machine). Each child reports the time from
//       just before it was spawned to the window's first Show event and to its
//       first paint, then closes the window.
//   bench_window lookups --service http://127.0.0.1:PORT [--count 10] [--folder DIR]
//       Starts the window, runs `count` lookups of IP literals against the
//       service (Search clicked in code, one after the other), and reports
//       resident memory and the event-loop stalls during each lookup. The
//       working files go to DIR (default: a fresh temporary folder).
//   bench_window return-to-paint --service http://127.0.0.1:PORT [--rounds 15] [--host 8.8.8.8]
//                     [--compare-fresh-pictures]
//       Starts the window and, round after round, presses Return in the host
//       field (through xdotool, from outside, when it is on the PATH; else a
//       key event posted to the field) and times the key press's arrival to
//       the moment both panes have finished painting the arrived map. In the
//       same rounds, interleaved, it times the parts on their own with the
//       same platform code: the page GET of the same URL, the scan of that
//       page, the map GET of the link found, and the arrival (decode, blend,
//       pane pictures). Prints each one's median and range, the parts' sum and
//       the ratio; the first lookup, which pays one-time costs, is shown apart.
//       --compare-fresh-pictures adds, in the same rounds, lookups whose map
//       arrival makes new pictures for every map (no spares kept).
//
// Use QT_QPA_PLATFORM=offscreen, or a DISPLAY (Xvfb).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/error_display.h"
#include "app/mainform_source.h"
#include "app/startup.h"
#include "bench/median.h"
#include "bench/stall_meter.h"
#include "composite/map_arrival.h"
#include "lookup/location_query.h"
#include "platform/failure.h"
#include "platform/grep.h"
#include "platform/http_client.h"

extern char** environ;

using namespace vimbrel;
using namespace vimbrel::bench;

namespace {

constexpr const char* kT0 = "VIMBREL_BENCH_T0_NS";

long long monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Milliseconds since the launcher's timestamp (CLOCK_MONOTONIC is one clock for all processes).
double sinceSpawnMs() {
    const char* t0 = std::getenv(kT0);
    return t0 ? static_cast<double>(monotonicNs() - std::atoll(t0)) / 1e6 : -1;
}

// "VmRSS" and the like from /proc/self/status, in MB.
double statusMb(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::atof(line.c_str() + key.size() + 1) / 1024.0;
    }
    return -1;
}

// A working folder of its own, removed at the end.
struct Folder {
    std::filesystem::path path;
    Folder() {
        char name[] = "/tmp/vimbrel-bench-window-XXXXXX";
        if (!mkdtemp(name)) std::abort();
        path = name;
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string slashed() const { return path.string() + "/"; }
};

// Application-wide: the first Show and the first Paint of the top-level widget
// named "MainForm"; at the paint it prints both and closes the window.
class Milestones : public QObject {
protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (!o->isWidgetType() || o->objectName() != QLatin1String("MainForm")) return false;
        auto* w = static_cast<QWidget*>(o);
        if (e->type() == QEvent::Show && shownMs_ < 0) shownMs_ = sinceSpawnMs();
        if (e->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            std::printf("%.3f %.3f\n", shownMs_, sinceSpawnMs());
            std::fflush(stdout);
            QTimer::singleShot(0, w, [w] { w->close(); });
        }
        return false;
    }

private:
    double shownMs_ = -1;
    bool painted_ = false;
};

int childStartup(int argc, char** argv, bool bare) {
    Milestones milestones;
    if (bare) {
        QApplication app(argc, argv);
        app.installEventFilter(&milestones);
        QWidget w;
        w.setObjectName(QStringLiteral("MainForm"));
        w.resize(518, 571);
        w.show();
        return QApplication::exec();
    }
    Folder folder;
    StartupHooks hooks;
    // Called once the application exists and before the window is made.
    hooks.config = [&] {
        qApp->installEventFilter(&milestones);
        return LookupConfig{locationRequestPrefix(), mapServiceBase(), folder.slashed()};
    };
    return runApplication(argc, argv, hooks);
}

// Spawns this program with `args`, the timestamp in its environment; returns its first output line.
std::string spawnChild(const char* self, const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind(std::string(kT0) + "=", 0) != 0) env.emplace_back(*e);
    env.push_back(std::string(kT0) + "=" + std::to_string(monotonicNs()));
    std::vector<char*> envp, argvp{const_cast<char*>(self)};
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argsCopy = args;
    for (auto& s : argsCopy) argvp.push_back(s.data());
    argvp.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self, &actions, nullptr, argvp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    if (rc == 0) waitpid(pid, nullptr, 0);
    return text.substr(0, text.find('\n'));
}


int launchStartups(const char* self, int runs) {
    std::vector<double> shown[2], painted[2];  // [0] the tool, [1] bare Qt
    for (int i = 0; i < runs; ++i) {
        for (int bare = 0; bare < 2; ++bare) {
            const std::string line = spawnChild(self, {bare ? "startup-child-bare" : "startup-child"});
            double s = -1, p = -1;
            if (std::sscanf(line.c_str(), "%lf %lf", &s, &p) != 2 || p < 0) {
                std::fprintf(stderr, "a start-up child reported nothing: \"%s\"\n", line.c_str());
                return 1;
            }
            shown[bare].push_back(s);
            painted[bare].push_back(p);
        }
    }
    const auto span = [](const std::vector<double>& v) {
        const auto [least, most] = std::minmax_element(v.begin(), v.end());
        char text[64];
        std::snprintf(text, sizeof text, "%7.1f ms (%.1f to %.1f)", medianOf(v), *least, *most);
        return std::string(text);
    };
    const auto row = [&](const char* name, int k) {
        std::printf("%-34s shown: %s; first paint: %s\n", name, span(shown[k]).c_str(), span(painted[k]).c_str());
    };
    std::printf("start-up, spawn to window, %d runs each, interleaved\n", runs);
    row("bare Qt widget (the floor)", 1);
    row("vimbrel window", 0);
    // Each start-up of the tool against the bare widget's next to it.
    std::vector<double> ratios;
    for (std::size_t i = 0; i < painted[0].size(); ++i) ratios.push_back(painted[0][i] / painted[1][i]);
    const auto [least, most] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("vimbrel first paint over bare Qt's: %.2fx (medians); %.2fx (%.2f to %.2f) per pair; "
                "target: at most 1.3x\n",
                medianOf(painted[0]) / medianOf(painted[1]), medianOf(ratios), *least, *most);
    return 0;
}

int runLookups(int argc, char** argv, const std::string& service, int count, const std::string& workFolder) {
    static const char* const hosts[] = {"8.8.8.8",     "1.1.1.1",       "9.9.9.9",      "208.67.222.222",
                                        "202.12.27.33", "193.0.14.129", "199.7.83.42",  "192.5.5.241",
                                        "198.41.0.4",  "133.242.0.3",   "210.130.1.1",  "200.160.0.10"};
    Folder folder;
    int rc = 0;
    // A message box would wait for a click: failures go to stderr instead.
    setErrorPresenter([&rc](QWidget*, const QString& caption, const QString& text) {
        std::fprintf(stderr, "%s|%s\n", caption.toUtf8().constData(), text.toUtf8().constData());
        rc = 1;
    });
    StartupHooks hooks;
    const std::string working = workFolder.empty() ? folder.slashed() : workFolder;
    hooks.config = [&] { return LookupConfig{service + "/cgi-bin/ip2ll?name=", service + "/", working}; };
    hooks.windowShown = [&](TMainForm& form) {
        QTimer::singleShot(0, &form, [&] {
            const double before = statusMb("VmRSS");
            TickMeter ticks;
            MeteredWait wait(form.Wait);
            form.NMHTTP.setWait(&wait);
            form.Grep.setWait(&wait);
            form.NMHTTP2.setWait(&wait);
            int maps = 0;
            const auto onMap = form.NMHTTP2.OnSuccess;
            form.NMHTTP2.OnSuccess = [&](int code) {
                ++maps;
                onMap(code);
            };
            // One row per lookup: the first one also pays for everything done once per process.
            printStallHeader();
            StallFigures all;
            for (int i = 0; i < count; ++i) {
                const char* host = hosts[i % std::size(hosts)];
                StallFigures f;
                ticks.begin();
                wait.begin();
                form.EditServerAdress->setText(QString::fromLatin1(host));
                form.ToolbarButtonSearchClick();
                wait.end(f);
                ticks.end(f);
                printStallRow("lookup " + std::to_string(i + 1) + " " + host, f);
                all.wallMs += f.wallMs;
                all.ticks += f.ticks;
                all.longestGapMs = std::max(all.longestGapMs, f.longestGapMs);
                all.gapP999Ms = std::max(all.gapP999Ms, f.gapP999Ms);
                all.gapsOver10Ms += f.gapsOver10Ms;
                all.turns += f.turns;
                all.longestCpuMs = std::max(all.longestCpuMs, f.longestCpuMs);
                all.longestBetweenMs = std::max(all.longestBetweenMs, f.longestBetweenMs);
            }
            printStallRow("all lookups (p99.9: worst lookup)", all);
            form.NMHTTP2.OnSuccess = onMap;
            for (auto* client : {&form.NMHTTP, &form.NMHTTP2}) client->setWait(&form.Wait);
            form.Grep.setWait(&form.Wait);

            std::printf("%d lookups, %d maps arrived\n", count, maps);
            std::printf("resident memory: before the lookups %.1f MB, after %.1f MB, peak %.1f MB; target: at most 36 MB after ten lookups\n",
                        before, statusMb("VmRSS"), statusMb("VmHWM"));
            if (maps == 0) {
                std::fprintf(stderr, "no map arrived: is the service answering?\n");
                rc = 1;
            }
            form.close();
        });
    };
    runApplication(argc, argv, hooks);
    return rc;
}


// ---- return-to-paint

// Page faults this thread has taken: memory the allocator got fresh from the system.
long pageFaults() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt + u.ru_majflt;
}

// Starts a program from the PATH without waiting for it; its pid, or -1.
pid_t spawnFromPath(const std::vector<std::string>& args) {
    std::vector<std::string> copy = args;
    std::vector<char*> argvp;
    for (auto& s : copy) argvp.push_back(s.data());
    argvp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argvp[0], nullptr, nullptr, argvp.data(), environ) != 0) return -1;
    return pid;
}

// The exit status of a spawned program, waiting for it; -1 when it did not exit normally.
int exitStatus(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool onPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = dirs.substr(at, end - at) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

// Median and range of a series, as "median (min to max)".
std::string spread(std::vector<double> v, const char* unit = " ms") {
    if (v.empty()) return "-";
    std::sort(v.begin(), v.end());
    char text[96];
    std::snprintf(text, sizeof text, "%7.2f%s (%.2f to %.2f)", medianOf(v), unit, v.front(), v.back());
    return text;
}

// A moment of a window lookup: steady-clock and thread CPU milliseconds (-1: not yet).
struct Moment {
    double wall = -1, cpu = -1;
    long faults = 0;
    void mark() {
        wall = wallMs();
        cpu = threadCpuMs();
        faults = pageFaults();
    }
    bool seen() const { return wall >= 0; }
};

// One window lookup's moments.
struct WindowStamps {
    Moment spawned;     // xdotool started (or the key event posted)
    Moment key;         // the Return key press reached the host field
    Moment pageWait;    // the page client's first wait (its connect is under way)
    Moment scanPump;    // the scanner's first pump (the page has been read once)
    Moment match;       // the scan's match event (the map request starts)
    Moment mapDone;     // the map client's success event (the map is in its file)
    Moment arrived;     // the success event's end (both pane pictures set)
    Moment painted[2];  // each pane's paint after the arrival, at its end
    Moment searchDone;  // the Search command returned
    const Moment& bothPainted() const { return painted[0].wall > painted[1].wall ? painted[0] : painted[1]; }
    const Moment& firstPainted() const { return painted[0].wall > painted[1].wall ? painted[1] : painted[0]; }
};

// Forwards to the real wait, noting the first call once armed.
class FirstCallWait final : public EventWait {
public:
    FirstCallWait(EventWait& inner, Moment& at) : inner_(inner), at_(at) {}
    WaitEnd waitFd(int fd, short events, int timeoutMs) override {
        note();
        return inner_.waitFd(fd, events, timeoutMs);
    }
    void pump() override {
        note();
        inner_.pump();
    }
    bool cancelled() const override { return inner_.cancelled(); }

private:
    void note() {
        if (!at_.seen()) at_.mark();
    }
    EventWait& inner_;
    Moment& at_;
};

// The parts of one lookup, each on its own, with the tool's platform code and
// plain waits: no window, no event loop.
struct PartTimes {
    double page = 0, scan = 0, map = 0, arrival = 0;
    double arrivalFaults = 0;
    double sum() const { return page + scan + map + arrival; }
};

class Parts {
public:
    Parts(const std::string& pageUrl, const std::string& mapBase, const std::string& folder)
        : pageUrl_(pageUrl), mapBase_(mapBase), pagePath_(folder + kPageFileName), mapPath_(folder + kMapFileName) {
        for (TNMHTTP* client : {&pageClient_, &mapClient_}) {
            client->TimeOut = 5000;
            client->InputFileMode = true;
        }
        pageClient_.Body = pagePath_;
        mapClient_.Body = mapPath_;
        grep_.Pattern = mapBase_;
        grep_.OnMatch = [this](TGrep&, RE_LineInfo_t& info) {
            if (matches_++ == 0) line_ = info.Line;
        };
    }

    // Throws Failure when a part fails or finds nothing.
    PartTimes run() {
        PartTimes t;
        double at = wallMs();
        const auto lap = [&at](double& into) {
            const double now = wallMs();
            into = now - at;
            at = now;
        };
        pageClient_.Get(pageUrl_);
        lap(t.page);
        matches_ = 0;
        grep_.Scan(pagePath_);
        lap(t.scan);
        if (matches_ == 0) throw Failure("the page holds no map link");
        // As the match event does it: the link, the old map gone, the GET.
        const std::string link = buildMapLink(mapBase_, line_) + kMapSuffix;
        std::remove(mapPath_.c_str());
        mapClient_.Get(link);
        lap(t.map);
        const MapPanes panes{[this](const Bitmap24& map) { panes_[0].setPicture(map); },
                             [this](const Bitmap24& composite) { panes_[1].setPicture(composite); }};
        // A map that fails to decode leaves the old one in place, in its own memory.
        const std::uint8_t* oldMap = mapBitmap_.empty() ? nullptr : mapBitmap_.bytes().data();
        const long faultsBefore = pageFaults();
        mapArrival(0, mapPath_, mapBitmap_, composite_, panes, &spares_);
        lap(t.arrival);
        t.arrivalFaults = static_cast<double>(pageFaults() - faultsBefore);
        if (mapBitmap_.empty() || mapBitmap_.bytes().data() == oldMap) throw Failure("the map did not decode");
        return t;
    }

private:
    std::string pageUrl_, mapBase_, pagePath_, mapPath_;
    TNMHTTP pageClient_, mapClient_;
    TGrep grep_;
    int matches_ = 0;
    std::string line_;
    Bitmap24 mapBitmap_, composite_{512, 256};
    ArrivalSpares spares_;
    TImage panes_[2];  // never shown: setPicture makes the pictures, as the window's panes do
};

struct ReturnToPaintOptions {
    std::string service, host;
    int rounds = 15;
    // Also, in the same rounds, lookups whose map arrival makes its pictures
    // in fresh memory every time, as the window did before it kept the replaced
    // ones as spares: the before of that change.
    bool compareFresh = false;
};

// Drives the shown window: a queue of steps, each a window lookup started by
// a real Return key press (ending when both panes have painted and Search has
// returned) or a run of the parts. Everything runs from the outermost event
// loop, never from inside a lookup's waits.
class ReturnToPaint : public QObject {
public:
    ReturnToPaint(TMainForm& form, const ReturnToPaintOptions& o, const std::string& partsFolder)
        : form_(form),
          options_(o),
          parts_(o.service + "/cgi-bin/ip2ll?name=" + o.host, o.service + "/", partsFolder),
          pageWait_(form.Wait, stamps_.pageWait),
          scanWait_(form.Wait, stamps_.scanPump),
          useXdotool_(onPath("xdotool")) {}

    int rc() const { return rc_; }

    void start() {
        form_.NMHTTP.setWait(&pageWait_);
        form_.Grep.setWait(&scanWait_);
        const auto onMatch = form_.Grep.OnMatch;
        form_.Grep.OnMatch = [this, onMatch](TGrep& g, RE_LineInfo_t& info) {
            if (!stamps_.match.seen()) stamps_.match.mark();
            onMatch(g, info);
        };
        const auto onMap = form_.NMHTTP2.OnSuccess;
        form_.NMHTTP2.OnSuccess = [this, onMap](int code) {
            stamps_.mapDone.mark();
            if (fresh_)
                arriveInFreshPictures(code);
            else
                onMap(code);
            stamps_.arrived.mark();
        };
        // Connected after the window's own handler: runs once Search has returned.
        connect(form_.EditServerAdress, &QLineEdit::returnPressed, this, [this] {
            stamps_.searchDone.mark();
            checkWindowRound();
        });
        qApp->installEventFilter(this);

        form_.EditServerAdress->setText(QString::fromLatin1(options_.host));
        form_.activateWindow();
        form_.EditServerAdress->setFocus();
        if (useXdotool_) {
            // No window manager under Xvfb: give the window the X input focus, so
            // xdotool's key press (XTEST, as from a keyboard) goes to it.
            const pid_t pid =
                spawnFromPath({"xdotool", "windowfocus", "--sync", std::to_string(form_.winId())});
            if (exitStatus(pid) != 0) return fail("xdotool windowfocus failed");
        }
        std::printf("key press: %s\n", useXdotool_ ? "xdotool key Return (XTEST, from outside)"
                                                   : "a QKeyEvent posted to the host field (no xdotool)");
        std::printf("page: %s/cgi-bin/ip2ll?name=%s\n", options_.service.c_str(), options_.host.c_str());
        planSteps();
        QTimer::singleShot(0, this, [this] { next(); });
    }

    void fail(const std::string& why) {
        if (rc_ == 0) std::fprintf(stderr, "return-to-paint: %s\n", why.c_str());
        rc_ = 1;
        steps_.clear();
        QTimer::singleShot(0, &form_, [this] { form_.close(); });
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (!armed_) return false;
        if (o == form_.EditServerAdress && e->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(e)->key() == Qt::Key_Return && !stamps_.key.seen()) {
            stamps_.key.mark();
            return false;
        }
        const int pane = o == form_.Image1 ? 0 : o == form_.Image2 ? 1 : -1;
        if (pane >= 0 && e->type() == QEvent::Paint && stamps_.arrived.seen() && !stamps_.painted[pane].seen()) {
            // Painted means the paint handler is done: run it here, then note the time.
            o->event(e);
            stamps_.painted[pane].mark();
            checkWindowRound();
            return true;
        }
        return false;
    }

private:
    enum class Step { Window, WindowFresh, Parts };

    // The window's map arrival without spares: new pictures for every map.
    void arriveInFreshPictures(int code) {
        if (form_.closed()) return;  // the bitmaps are gone
        const MapPanes panes{[this](const Bitmap24& map) { form_.showMap(map); },
                             [this](const Bitmap24& composite) { form_.showComposite(composite); }};
        mapArrival(code, form_.folder() + kMapFileName, *form_.MapBitmap, *form_.CompositeBitmap, panes);
    }

    void planSteps() {
        // First a window lookup and a run of the parts that pay the one-time
        // costs; then the rounds, the order turning from one to the next.
        std::vector<Step> round = {Step::Window, Step::Parts};
        if (options_.compareFresh) round.insert(round.begin() + 1, Step::WindowFresh);
        steps_ = round;
        for (int r = 0; r < options_.rounds; ++r) {
            std::rotate(round.begin(), round.begin() + 1, round.end());
            steps_.insert(steps_.end(), round.begin(), round.end());
        }
    }

    void next() {
        if (steps_.empty()) {
            if (rc_ == 0) report();
            form_.close();
            return;
        }
        const Step step = steps_.front();
        steps_.erase(steps_.begin());
        if (step != Step::Parts) {
            fresh_ = step == Step::WindowFresh;
            return pressReturn();
        }
        try {
            parts.push_back(parts_.run());
        } catch (const std::exception& e) {
            return fail(std::string("a part failed: ") + e.what());
        }
        QTimer::singleShot(0, this, [this] { next(); });
    }

    void pressReturn() {
        stamps_ = WindowStamps{};
        armed_ = true;
        const int round = ++windowRounds_;
        QTimer::singleShot(60000, this, [this, round] {
            if (armed_ && windowRounds_ == round) fail("a lookup did not end with both panes painted within 60 s");
        });
        stamps_.spawned.mark();
        if (useXdotool_) {
            keyer_ = spawnFromPath({"xdotool", "key", "Return"});
            if (keyer_ < 0) fail("xdotool did not start");
            return;
        }
        QCoreApplication::postEvent(form_.EditServerAdress,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")));
        QCoreApplication::postEvent(form_.EditServerAdress, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return,
                                                                         Qt::NoModifier, QStringLiteral("\r")));
    }

    void checkWindowRound() {
        if (!armed_ || !stamps_.painted[0].seen() || !stamps_.painted[1].seen() || !stamps_.searchDone.seen()) return;
        armed_ = false;
        if (keyer_ >= 0 && exitStatus(keyer_) != 0) fail("xdotool key failed");
        keyer_ = -1;
        if (!stamps_.key.seen() || !stamps_.pageWait.seen() || !stamps_.scanPump.seen() || !stamps_.match.seen())
            fail("a lookup's stages were not all seen");
        (fresh_ ? windowFresh : window).push_back(stamps_);
        QTimer::singleShot(0, this, [this] { next(); });
    }

    // A stage of the window's lookup: wall and thread CPU time between two moments, per round.
    struct Stage {
        const char* name;
        std::function<const Moment&(const WindowStamps&)> from, to;
        std::vector<double> wall, cpu, faults;
    };

    void report() const {
        const WindowStamps& w0 = window.front();
        const PartTimes& p0 = parts.front();
        std::printf("first lookup: Return to both panes painted %.2f ms; its parts on their own: page GET %.2f, "
                    "scan %.2f, map GET %.2f, arrival %.2f ms\n",
                    w0.bothPainted().wall - w0.key.wall, p0.page, p0.scan, p0.map, p0.arrival);
        std::vector<double> whole, wholeCpu, page, scan, map, arrival, arrivalFaults, sums, ratios;
        const auto at = [](Moment WindowStamps::*m) {
            return [m](const WindowStamps& w) -> const Moment& { return w.*m; };
        };
        const auto first = [](const WindowStamps& w) -> const Moment& { return w.firstPainted(); };
        const auto both = [](const WindowStamps& w) -> const Moment& { return w.bothPainted(); };
        std::vector<Stage> stages = {
            {"key press to the page's connect", at(&WindowStamps::key), at(&WindowStamps::pageWait), {}, {}, {}},
            {"page GET (to the scan's first read)", at(&WindowStamps::pageWait), at(&WindowStamps::scanPump), {}, {}, {}},
            {"scan to the match", at(&WindowStamps::scanPump), at(&WindowStamps::match), {}, {}, {}},
            {"map GET (match to success event)", at(&WindowStamps::match), at(&WindowStamps::mapDone), {}, {}, {}},
            {"arrival (success event)", at(&WindowStamps::mapDone), at(&WindowStamps::arrived), {}, {}, {}},
            {"arrival to the first pane painted", at(&WindowStamps::arrived), first, {}, {}, {}},
            {"first pane painted to the second", first, both, {}, {}, {}},
            {"key press to Search returned", at(&WindowStamps::key), at(&WindowStamps::searchDone), {}, {}, {}},
            {useXdotool_ ? "xdotool spawned to key press" : "key event posted to key press", at(&WindowStamps::spawned),
             at(&WindowStamps::key), {}, {}, {}},
        };
        for (std::size_t r = 1; r < window.size(); ++r) {
            const WindowStamps& w = window[r];
            const PartTimes& p = parts[r];
            whole.push_back(w.bothPainted().wall - w.key.wall);
            wholeCpu.push_back(w.bothPainted().cpu - w.key.cpu);
            page.push_back(p.page);
            scan.push_back(p.scan);
            map.push_back(p.map);
            arrival.push_back(p.arrival);
            arrivalFaults.push_back(p.arrivalFaults);
            sums.push_back(p.sum());
            ratios.push_back(whole.back() / p.sum());
            for (Stage& st : stages) {
                const Moment& from = st.from(w);
                const Moment& to = st.to(w);
                st.wall.push_back(to.wall - from.wall);
                st.cpu.push_back(to.cpu - from.cpu);
                st.faults.push_back(static_cast<double>(to.faults - from.faults));
            }
            std::printf("round %2zu: Return to painted %6.2f ms | parts: page %5.2f scan %5.2f map %5.2f arrival %5.2f "
                        "= %5.2f ms | %.2fx\n",
                        r, whole.back(), p.page, p.scan, p.map, p.arrival, p.sum(), ratios.back());
        }
        std::vector<double> wholeFresh, wholeFreshCpu;
        for (std::size_t r = 1; r < windowFresh.size(); ++r) {
            wholeFresh.push_back(windowFresh[r].bothPainted().wall - windowFresh[r].key.wall);
            wholeFreshCpu.push_back(windowFresh[r].bothPainted().cpu - windowFresh[r].key.cpu);
        }
        const double sumOfMedians = medianOf(page) + medianOf(scan) + medianOf(map) + medianOf(arrival);
        std::printf("over %zu rounds, median (range):\n", whole.size());
        std::printf("  %-40s %s\n", "Return to both panes painted", spread(whole).c_str());
        std::printf("  %-40s %s\n", "  the same in the window's thread CPU", spread(wholeCpu).c_str());
        if (!wholeFresh.empty()) {
            std::printf("  %-40s %s\n", "the same, fresh pictures for every map", spread(wholeFresh).c_str());
            std::printf("  %-40s %s\n", "  the same in the window's thread CPU", spread(wholeFreshCpu).c_str());
        }
        std::printf("  %-40s %s\n", "part: page GET", spread(page).c_str());
        std::printf("  %-40s %s\n", "part: scan of the page", spread(scan).c_str());
        std::printf("  %-40s %s\n", "part: map GET", spread(map).c_str());
        std::printf("  %-40s %s; page faults %s\n", "part: arrival (decode, blend, pictures)", spread(arrival).c_str(),
                    spread(arrivalFaults, "").c_str());
        std::printf("  %-40s %s\n", "parts' sum, per round", spread(sums).c_str());
        std::printf("  %-40s %7.2f ms\n", "sum of the parts' medians", sumOfMedians);
        std::printf("  %-40s %s\n", "ratio whole / parts, per round", spread(ratios, "x").c_str());
        std::printf("  %-40s %7.2fx; target: at most 1.5x\n", "ratio of the medians", medianOf(whole) / sumOfMedians);
        if (!wholeFresh.empty())
            std::printf("  %-40s %7.2fx\n", "the same, fresh pictures for every map", medianOf(wholeFresh) / sumOfMedians);
        std::printf("the window's lookup by stage, median (range): wall | thread CPU | page faults\n");
        for (const Stage& st : stages)
            std::printf("  %-40s %s | %s | %s\n", st.name, spread(st.wall).c_str(), spread(st.cpu).c_str(),
                        spread(st.faults, "").c_str());
        std::fflush(stdout);
    }

    TMainForm& form_;
    ReturnToPaintOptions options_;
    Parts parts_;
    WindowStamps stamps_;
    FirstCallWait pageWait_, scanWait_;
    bool useXdotool_;
    bool armed_ = false;
    int windowRounds_ = 0;
    pid_t keyer_ = -1;
    std::vector<Step> steps_;
    std::vector<WindowStamps> window, windowFresh;
    bool fresh_ = false;
    std::vector<PartTimes> parts;
    int rc_ = 0;
};

int runReturnToPaint(int argc, char** argv, const ReturnToPaintOptions& options) {
    if (QString::fromLocal8Bit(qgetenv("QT_QPA_PLATFORM")) != QLatin1String("xcb"))
        std::fprintf(stderr, "return-to-paint: meant for the xcb platform (QT_QPA_PLATFORM=xcb, an Xvfb DISPLAY)\n");
    Folder windowFolder, partsFolder;
    int failed = 0;
    setErrorPresenter([&failed](QWidget*, const QString& caption, const QString& text) {
        std::fprintf(stderr, "%s|%s\n", caption.toUtf8().constData(), text.toUtf8().constData());
        failed = 1;
    });
    std::unique_ptr<ReturnToPaint> driver;
    StartupHooks hooks;
    hooks.config = [&] {
        return LookupConfig{options.service + "/cgi-bin/ip2ll?name=", options.service + "/", windowFolder.slashed()};
    };
    hooks.windowShown = [&](TMainForm& form) {
        driver = std::make_unique<ReturnToPaint>(form, options, partsFolder.slashed());
        // Once the window is on the screen: its first paint is no lookup's.
        QTimer::singleShot(200, &form, [&] { driver->start(); });
    };
    runApplication(argc, argv, hooks);
    return failed || !driver || driver->rc() != 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "startup-child" || mode == "startup-child-bare") return childStartup(argc, argv, mode != "startup-child");
    int runs = 20, count = 10, rounds = 15;
    std::string service, workFolder, host = "8.8.8.8";
    bool compareFresh = false;
    for (int i = 2; i < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--compare-fresh-pictures") {
            compareFresh = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) break;
        if (flag == "--runs") runs = std::atoi(argv[i + 1]);
        else if (flag == "--count") count = std::atoi(argv[i + 1]);
        else if (flag == "--service") service = argv[i + 1];
        else if (flag == "--folder") workFolder = std::string(argv[i + 1]) + "/";
        else if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
        else if (flag == "--host") host = argv[i + 1];
    }
    if (mode == "startup") return launchStartups("/proc/self/exe", runs);
    if (mode == "lookups" && !service.empty()) return runLookups(argc, argv, service, count, workFolder);
    if (mode == "return-to-paint" && !service.empty() && rounds >= 1)
        return runReturnToPaint(argc, argv, ReturnToPaintOptions{service, host, rounds, compareFresh});
    std::fprintf(stderr,
                 "usage: %s startup [--runs N]\n"
                 "       %s lookups --service http://127.0.0.1:PORT [--count 10] [--folder DIR]\n"
                 "       %s return-to-paint --service http://127.0.0.1:PORT [--rounds 15] [--host 8.8.8.8]\n"
                 "                       [--compare-fresh-pictures]\n",
                 argv[0], argv[0], argv[0]);
    return 2;
}
