#pragma once

#include <mutex>
#include <string>

#include "platform/unique_fd.h"

namespace vimbrel::service {

// The request log in a file of its own, appended to a whole line at a time.
// reopen() takes the file at its name again: after log rotation has moved it
// away, the lines go to a new one.
class AccessLog {
public:
    explicit AccessLog(std::string path);  // throws Failure naming the file and why
    void write(const std::string& line);   // a line that cannot be written is lost, not waited for
    void reopen();                         // throws Failure and keeps writing where it did

private:
    UniqueFd open() const;

    const std::string path_;
    std::mutex mutex_;
    UniqueFd fd_;
};

}  // namespace vimbrel::service
