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
//
// Use QT_QPA_PLATFORM=offscreen, or a DISPLAY (Xvfb).
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/error_display.h"
#include "app/mainform_source.h"
#include "app/startup.h"
#include "bench/stall_meter.h"
#include "lookup/location_query.h"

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

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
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
    const auto row = [&](const char* name, int k) {
        std::printf("%-34s shown: median %7.1f ms, best %7.1f ms; first paint: median %7.1f ms, best %7.1f ms\n",
                    name, median(shown[k]), *std::min_element(shown[k].begin(), shown[k].end()), median(painted[k]),
                    *std::min_element(painted[k].begin(), painted[k].end()));
    };
    std::printf("start-up, spawn to window, %d runs each, interleaved\n", runs);
    row("bare Qt widget (the floor)", 1);
    row("vimbrel window", 0);
    std::printf("vimbrel first paint over bare Qt's (medians): %.2fx; target: at most 300 ms\n",
                median(painted[0]) / median(painted[1]));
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
            std::printf("resident memory: before the lookups %.1f MB, after %.1f MB, peak %.1f MB; target: at most 60 MB\n",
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

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "startup-child" || mode == "startup-child-bare") return childStartup(argc, argv, mode != "startup-child");
    int runs = 20, count = 10;
    std::string service, workFolder;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--runs") runs = std::atoi(argv[i + 1]);
        else if (flag == "--count") count = std::atoi(argv[i + 1]);
        else if (flag == "--service") service = argv[i + 1];
        else if (flag == "--folder") workFolder = std::string(argv[i + 1]) + "/";
    }
    if (mode == "startup") return launchStartups("/proc/self/exe", runs);
    if (mode == "lookups" && !service.empty()) return runLookups(argc, argv, service, count, workFolder);
    std::fprintf(stderr,
                 "usage: %s startup [--runs N]\n"
                 "       %s lookups --service http://127.0.0.1:PORT [--count 10] [--folder DIR]\n",
                 argv[0], argv[0]);
    return 2;
}
