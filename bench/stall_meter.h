#pragma once

// Measures how long the event loop goes unserved: a 1 ms timer records the
// gap between its ticks, and a wait decorator records how long the tool's code
// held the thread between two turns of the event loop, in thread CPU time
// (what the code itself costs, whatever the machine's load) and in wall time.
#include <time.h>

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/event_wait.h"

namespace vimbrel::bench {

inline double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

inline double wallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct StallFigures {
    double wallMs = 0;        // how long the phase ran
    long ticks = 0;           // timer ticks seen
    double longestGapMs = 0;  // longest time between two ticks (or phase edge and tick)
    double gapP999Ms = 0;     // 99.9th percentile of the gaps
    long gapsOver10Ms = 0;
    long turns = 0;                // event-loop turns the tool's code gave (waits and pumps)
    double longestCpuMs = 0;       // longest thread CPU time between two turns
    double longestBetweenMs = 0;   // the same in wall time
};

// A 1 ms precise timer, counting only between begin() and end().
class TickMeter {
public:
    TickMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start();
    }
    void begin() {
        gaps_.clear();
        on_ = true;
        start_ = last_ = wallMs();
    }
    void end(StallFigures& f) {
        tick();
        on_ = false;
        f.wallMs = last_ - start_;
        f.ticks = static_cast<long>(gaps_.size()) - 1;
        std::sort(gaps_.begin(), gaps_.end());
        f.longestGapMs = gaps_.empty() ? 0 : gaps_.back();
        f.gapP999Ms = gaps_.empty() ? 0 : gaps_[static_cast<std::size_t>(0.999 * static_cast<double>(gaps_.size() - 1))];
        f.gapsOver10Ms = std::count_if(gaps_.begin(), gaps_.end(), [](double g) { return g > 10; });
    }

private:
    void tick() {
        if (!on_) return;
        const double now = wallMs();
        gaps_.push_back(now - last_);
        last_ = now;
    }
    QTimer timer_;
    bool on_ = false;
    double start_ = 0, last_ = 0;
    std::vector<double> gaps_;
};

// Forwards to the real wait; records the stretches between its calls.
class MeteredWait final : public EventWait {
public:
    explicit MeteredWait(EventWait& inner) : inner_(inner) {}
    void begin() {
        turns_ = 0;
        longestCpu_ = longestWall_ = 0;
        resumed();
    }
    void end(StallFigures& f) {
        turn();
        f.turns = turns_;
        f.longestCpuMs = longestCpu_;
        f.longestBetweenMs = longestWall_;
    }
    WaitEnd waitFd(int fd, short events, int timeoutMs) override {
        turn();
        const WaitEnd e = inner_.waitFd(fd, events, timeoutMs);
        resumed();
        return e;
    }
    void pump() override {
        turn();
        inner_.pump();
        resumed();
    }
    bool cancelled() const override { return inner_.cancelled(); }

private:
    void turn() {
        ++turns_;
        longestCpu_ = std::max(longestCpu_, threadCpuMs() - cpuAt_);
        longestWall_ = std::max(longestWall_, wallMs() - wallAt_);
    }
    void resumed() {
        cpuAt_ = threadCpuMs();
        wallAt_ = wallMs();
    }
    EventWait& inner_;
    long turns_ = 0;
    double cpuAt_ = 0, wallAt_ = 0, longestCpu_ = 0, longestWall_ = 0;
};

inline void printStallHeader() {
    std::printf("%-34s %8s %7s %9s %9s %6s %7s %9s %9s\n", "phase", "wall ms", "ticks", "gap max", "gap p99.9",
                ">10ms", "turns", "cpu max", "held max");
}

// `metered`: the phase ran the tool's code through a MeteredWait (the idle reference does not).
inline void printStallRow(const std::string& phase, const StallFigures& f, bool metered = true) {
    std::printf("%-34s %8.0f %7ld %9.2f %9.2f %6ld", phase.c_str(), f.wallMs, f.ticks, f.longestGapMs, f.gapP999Ms,
                f.gapsOver10Ms);
    if (metered)
        std::printf(" %7ld %9.3f %9.3f\n", f.turns, f.longestCpuMs, f.longestBetweenMs);
    else
        std::printf(" %7s %9s %9s\n", "-", "-", "-");
    std::fflush(stdout);
}

}  // namespace vimbrel::bench
