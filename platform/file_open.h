#pragma once

#include <string>

#include "unique_fd.h"

namespace vimbrel {

// Opens files the same way on every system: bytes as they are (binary mode,
// so no line-end translation and no stop at 0x1A) and never inherited by a
// child process. Each returns an invalid UniqueFd with errno set on failure.

// For reading; others may go on reading and writing the file meanwhile.
UniqueFd openForReading(const std::string& path);

// For writing, created when missing; `truncate` empties it first.
UniqueFd openForWriting(const std::string& path, bool truncate);

}  // namespace vimbrel
