#include "file_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "retry_eintr.h"

namespace vimbrel {

bool writeAll(int fd, const void* data, std::size_t size) {
    // At most 1 GiB a call: Windows' write takes an unsigned int count.
    constexpr std::size_t kMostPerCall = std::size_t{1} << 30;
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const auto n = retryOnEintr([&] { return ::write(fd, p, std::min(size, kMostPerCall)); });
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;  // a write that takes nothing would never end
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace vimbrel
