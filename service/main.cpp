// vimbrel-service: the location and map service the tool talks to, on 127.0.0.1:8053 by default.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>

#include "platform/failure.h"
#include "service/access_log.h"
#include "service/data_watch.h"
#include "service/http_server.h"
#include "service/location_service.h"
#include "service/service_flags.h"
#include "service/system_notify.h"

#ifndef VIMBREL_DEFAULT_DATA_DIR
#define VIMBREL_DEFAULT_DATA_DIR "data"
#endif
#ifndef VIMBREL_DEFAULT_UPDATE_DIR
#define VIMBREL_DEFAULT_UPDATE_DIR ""
#endif


using namespace vimbrel;
using namespace vimbrel::service;

namespace {

std::mutex logMutex;

void logLine(const std::string& line) {
    std::lock_guard lock(logMutex);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// What asked for the reload that SIGHUP brings: the folder watch says which
// file changed how; a SIGHUP from outside leaves it empty.
class ReloadCause {
public:
    void add(const std::string& what) {
        std::lock_guard lock(mutex_);
        cause_ += (cause_.empty() ? "" : "; ") + what;
    }
    std::string take() {
        std::lock_guard lock(mutex_);
        std::string out = cause_.empty() ? "SIGHUP" : std::move(cause_);
        cause_.clear();
        return out;
    }

private:
    std::mutex mutex_;
    std::string cause_;
};

// Every open connection needs a descriptor: raise the soft limit as far as allowed.
std::size_t raiseDescriptorLimit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 1024;
    if (r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max == RLIM_INFINITY ? 65536 : std::min<rlim_t>(r.rlim_max, 65536);
        setrlimit(RLIMIT_NOFILE, &r);
        getrlimit(RLIMIT_NOFILE, &r);
    }
    return static_cast<std::size_t>(r.rlim_cur);
}

}  // namespace

int main(int argc, char** argv) {
    // systemd names the unit's CacheDirectory= here: the folder for the copies the instances share.
    const char* cacheDirectory = std::getenv("CACHE_DIRECTORY");
    const std::string defaultCacheDir = cacheDirectory ? std::string(cacheDirectory).substr(0, std::string(cacheDirectory).find(':')) : "";
    ServiceFlags flags;
    try {
        flags = parseServiceFlags(std::vector<std::string>(argv + 1, argv + argc), VIMBREL_DEFAULT_DATA_DIR,
                                  VIMBREL_DEFAULT_UPDATE_DIR, defaultCacheDir);
    } catch (const Failure& e) {
        std::fprintf(stderr, "vimbrel-service: %s\n%s", e.what(),
                     serviceUsage(VIMBREL_DEFAULT_DATA_DIR, VIMBREL_DEFAULT_UPDATE_DIR, defaultCacheDir).c_str());
        return 2;
    }
    if (flags.help) {
        std::fputs(serviceUsage(VIMBREL_DEFAULT_DATA_DIR, VIMBREL_DEFAULT_UPDATE_DIR, defaultCacheDir).c_str(),
                   stdout);
        return 0;
    }
    if (flags.version) {
        std::puts(serviceVersion().c_str());
        return 0;
    }

    // Signals are taken by sigwait below, so every thread started later blocks them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    try {
        std::size_t descriptors = raiseDescriptorLimit();
        ServerLimits limits = serverLimits(flags);
        if (descriptors > 64) limits.maxConnections = std::min(limits.maxConnections, descriptors - 64);

        std::optional<AccessLog> accessLog;
        if (!flags.accessLog.empty()) accessLog.emplace(flags.accessLog);

        LocationService service(serviceOptions(flags));
        // A database file written and closed, or renamed into place, reloads as SIGHUP does;
        // watched before the service says it listens.
        ReloadCause cause;
        DataWatch watch(watchedDatabases(flags), [&cause](const std::string& what) {
            cause.add(what);
            ::kill(::getpid(), SIGHUP);
        });
        HttpServer server(logLine, limits);
        if (accessLog) server.logRequestsWith([&accessLog](const std::string& line) { accessLog->write(line); });
        service.attach(server);
        std::uint16_t port = server.listen(flags.listen, flags.port);
        if (flags.publicHost.empty()) service.setPublicHost(defaultPublicHost(flags.listen, port));
        server.start();
        logLine("vimbrel-service: listening on " + defaultPublicHost(flags.listen, port) + "; map links name " +
                service.mapBase());
        notifyReady("listening on " + defaultPublicHost(flags.listen, port));

        for (;;) {
            int sig = 0;
            if (sigwait(&signals, &sig) != 0) continue;
            if (sig == SIGUSR1) {
                try {
                    if (accessLog) accessLog->reopen();
                    if (accessLog) logLine("vimbrel-service: access log reopened");
                } catch (const Failure& e) {
                    logLine(std::string("vimbrel-service: ") + e.what() + "; the access log goes on where it was");
                }
                continue;
            }
            if (sig == SIGHUP) {
                notifyReloading();
                const std::string why = cause.take();
                try {
                    service.reopenDatabases();
                    logLine("vimbrel-service: databases reopened (" + why + ")");
                    notifyReady("databases reopened");
                } catch (const Failure& e) {
                    logLine("vimbrel-service: reopen failed, keeping the databases in use (" + why + "): " + e.what());
                    notifyReady(std::string("reopen failed, keeping the databases in use: ") + e.what());
                }
                continue;
            }
            notifyStopping();
            logLine(std::string("vimbrel-service: ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") + ", stopping");
            break;
        }
        server.stop();
        logLine("vimbrel-service: stopped");
        return 0;
    } catch (const Failure& e) {
        std::fprintf(stderr, "vimbrel-service: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vimbrel-service: %s\n", e.what());
        return 1;
    }
}
