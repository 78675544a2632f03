#include "service/access_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/failure.h"

namespace vimbrel::service {

AccessLog::AccessLog(std::string path) : path_(std::move(path)), fd_(open()) {}

UniqueFd AccessLog::open() const {
    UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640));
    if (!fd) throw Failure("cannot open the access log " + path_ + ": " + std::strerror(errno));
    return fd;
}

void AccessLog::write(const std::string& line) {
    std::string text = line + "\n";
    std::lock_guard lock(mutex_);
    // O_APPEND: each line lands whole at the end, whoever else appends.
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd_.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void AccessLog::reopen() {
    UniqueFd fresh = open();
    std::lock_guard lock(mutex_);
    fd_ = std::move(fresh);
}

}  // namespace vimbrel::service
