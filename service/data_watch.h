#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"
#include "platform/wake_signal.h"

namespace vimbrel::service {

// Watches the folders of the given files and calls `changed` (on a thread of
// its own) once a file of those names has been written and closed or renamed
// into place; once for a burst of such events, told what happened, e.g.
// "dbip-city-ipv4.mmdb renamed into place". Whether the new file is sound is
// for `changed` to find out.
class DataWatch {
public:
    using Changed = std::function<void(const std::string& what)>;
    // Throws Failure when the folders cannot be watched.
    DataWatch(const std::vector<std::string>& files, Changed changed);
    ~DataWatch();
    DataWatch(const DataWatch&) = delete;
    DataWatch& operator=(const DataWatch&) = delete;

private:
    void run();
    std::string readEvents();  // what happened to the files; empty when nothing did

    Changed changed_;
    UniqueFd inotify_;
    WakeSignal stop_;
    std::set<std::pair<int, std::string>> names_;  // (watch, file name)
    std::thread thread_;
};

}  // namespace vimbrel::service
