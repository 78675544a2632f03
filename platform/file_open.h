#pragma once

#include <cstdint>
#include <optional>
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

// For writing, created when missing, and held by this descriptor alone while it
// is open: on Linux an exclusive flock (which whoever locks the file sees), on
// Windows no sharing (nobody else may have it open, and nobody may open it).
// A file someone else holds is not opened, so it keeps its content.
UniqueFd openExclusive(const std::string& path);

// A second descriptor for writing to a file `fd` holds through openExclusive,
// which may be closed apart from it (for a chore that may outlive `fd`).
UniqueFd sameFileAgain(int fd);

// Cuts the file `fd` holds through openExclusive to `length` bytes, `fd`
// staying open; true when that worked. Cut to 0 on Linux through a
// description of its own, closed at once (sameFileAgain says why); otherwise
// through `fd` itself.
bool cutHeldFile(int fd, std::uint64_t length);

// The file's length in bytes; nullopt when the system cannot tell.
std::optional<std::uint64_t> fileLength(int fd);

// Cuts the file to `length` bytes; true when that worked (it needs a descriptor for writing).
bool cutFile(int fd, std::uint64_t length);

// True when the file system says that nothing of the file's data is on the
// disk or on its way there: on Linux, an extent map of delayed allocations
// alone, or none at all. Emptying or closing such a file then waits for no
// disk, whatever its size. False wherever that cannot be told (a file system
// without extent maps, Windows).
bool onlyInMemory(int fd);

}  // namespace vimbrel
