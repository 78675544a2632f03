/*
 * Watches the parent folder of each file with inotify for writes that were closed and for renames
 * into the folder. A thread polls the inotify descriptor and a stop signal. Each wake drains every
 * pending event, keeps those that name a listed file under its watch, and hands one joined
 * description to the callback. The destructor raises the stop signal and joins the thread, so the
 * callback cannot run after destruction.
 */
#include "service/data_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/failure.h"
#include "platform/retry_eintr.h"

namespace vimbrel::service {

DataWatch::DataWatch(const std::vector<std::string>& files, Changed changed)
    : changed_(std::move(changed)),
      inotify_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (!inotify_) throw Failure(std::string("cannot watch the data folder: ") + std::strerror(errno));
    for (const auto& file : files) {
        std::filesystem::path p = std::filesystem::absolute(file);
        std::string folder = p.parent_path().string();
        // Files that share a folder get the same watch descriptor, and the (wd, name) pairs tell
        // them apart.
        int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
        if (wd < 0) throw Failure("cannot watch " + folder + ": " + std::strerror(errno));
        names_.insert({wd, p.filename().string()});
    }
    // The thread starts last, so run() sees names_ already filled.
    thread_ = std::thread([this] { run(); });
}

DataWatch::~DataWatch() {
    stop_.raise();
    thread_.join();
}

void DataWatch::run() {
    for (;;) {
        pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
        // A poll failure other than EINTR ends the thread quietly.
        if (retryOnEintr([&] { return ::poll(fds, 2, -1); }) < 0) return;
        // Stop is checked before reading, so events still pending at stop are dropped.
        if (fds[1].revents) return;
        if (std::string what = readEvents(); !what.empty()) changed_(what);
    }
}

std::string DataWatch::readEvents() {
    std::string what;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
        // The descriptor is non-blocking, so reading until -1 gathers a whole burst into one
        // report.
        if (n <= 0) return what;  // EAGAIN: the burst is read
        for (char* p = buffer; p < buffer + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            if (e->len > 0 && names_.count({e->wd, std::string(e->name)})) {
                std::string event = std::string(e->name) + ((e->mask & IN_MOVED_TO) ? " renamed into place" : " written");
                // Repeats are merged, so two writes of x give "x written" once.
                if (what.find(event) == std::string::npos) what += (what.empty() ? "" : ", ") + event;
            }
            // Each record is its header followed by len bytes of padded name.
            p += sizeof(inotify_event) + e->len;
        }
    }
}

}  // namespace vimbrel::service
