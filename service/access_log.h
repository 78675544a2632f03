#pragma once

#include <cstddef>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/unique_fd.h"

namespace vimbrel::service {

struct LogEntry {
    std::string client;       // the address alone
    std::string requestLine;  // as received; empty when none came
    int status = 0;
    std::size_t bytes = 0;    // of the body sent
    std::string referer, userAgent;
    std::time_t when = 0;
};

// One line of the request log in the Combined Log Format:
//   127.0.0.1 - - [16/Dec/2026:19:55:44 +0000] "GET / HTTP/1.1" 200 512 "-" "curl/7.88.1"
// In the quoted fields '"' and '\' are escaped with a backslash, control and
// non-ASCII bytes written as \xNN; a missing field or a body of 0 bytes is "-".
std::string formatLogLine(const LogEntry& entry);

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
