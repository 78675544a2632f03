/*
 * Opens the file read-only and takes an exclusive flock on it, both kept until the destructor
 * closes the descriptor.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

#include "file_hold.h"

namespace vimbrel::test {

FileHeldElsewhere::FileHeldElsewhere(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path.string());
    // Without LOCK_NB this waits while another process holds a conflicting lock.
    if (::flock(fd, LOCK_EX) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot lock " + path.string());
    }
    handle_ = fd;
}

FileHeldElsewhere::~FileHeldElsewhere() { ::close(static_cast<int>(handle_)); }

}  // namespace vimbrel::test
