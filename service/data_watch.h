#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace vimbrel::service {

// Watches the folders of the given files and calls `changed` (on a thread of
// its own) once a file of those names has been written and closed or renamed
// into place; once for a burst of such events. Whether the new file is sound
// is for `changed` to find out.
class DataWatch {
public:
    // Throws Failure when the folders cannot be watched.
    DataWatch(const std::vector<std::string>& files, std::function<void()> changed);
    ~DataWatch();
    DataWatch(const DataWatch&) = delete;
    DataWatch& operator=(const DataWatch&) = delete;

private:
    void run();
    bool readEvents();  // true when one of the files changed

    std::function<void()> changed_;
    UniqueFd inotify_, stop_;
    std::set<std::pair<int, std::string>> names_;  // (watch, file name)
    std::thread thread_;
};

}  // namespace vimbrel::service
