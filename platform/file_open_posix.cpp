#include "file_open.h"

#include <fcntl.h>

#include "retry_eintr.h"

namespace vimbrel {

UniqueFd openForReading(const std::string& path) {
    return UniqueFd(retryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
}

UniqueFd openForWriting(const std::string& path, bool truncate) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    return UniqueFd(retryOnEintr([&] { return ::open(path.c_str(), flags, 0666); }));
}

}  // namespace vimbrel
