#pragma once

#include <cstddef>

namespace vimbrel {

// Writes all `size` bytes to `fd`, as many write(2) calls as it takes (a
// write may take only part, a signal may interrupt one); true when all are
// written, else false with errno set by the call that failed.
bool writeAll(int fd, const void* data, std::size_t size);

}  // namespace vimbrel
