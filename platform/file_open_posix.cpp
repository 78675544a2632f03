#include "file_open.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include "retry_eintr.h"

namespace vimbrel {

UniqueFd openForReading(const std::string& path) {
    return UniqueFd(retryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
}

UniqueFd openForWriting(const std::string& path, bool truncate) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    return UniqueFd(retryOnEintr([&] { return ::open(path.c_str(), flags, 0666); }));
}

UniqueFd openExclusive(const std::string& path) {
    UniqueFd file(retryOnEintr([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666); }));
    // Locked before anything else, so a file someone else holds keeps its content.
    if (file && ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) file.reset();
    return file;
}

// A new open file description of the same file, not a dup, so that closing it
// comes right after an emptying: ext4 writes out a file emptied to length 0
// when a description of it is next closed, and with nothing written yet
// nothing goes; the close of the new body then forces nothing out either, nor
// waits the next emptying for blocks on their way to the disk.
namespace {

UniqueFd reopened(int fd, int flags) {
    return UniqueFd(retryOnEintr([&] { return ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), flags); }));
}

}  // namespace

UniqueFd sameFileAgain(int fd) {
    UniqueFd own = reopened(fd, O_WRONLY | O_CLOEXEC);
    if (!own) own.reset(::dup(fd));  // no /proc: the same file all the same, if not the same saving
    return own;
}

// Emptied as it is opened again: a call fewer than opening, then emptying.
// Cut to more than 0 bytes, ext4 writes nothing out at a later close, so `fd` does it.
bool cutHeldFile(int fd, std::uint64_t length) {
    if (length > 0) return cutFile(fd, length);
    if (reopened(fd, O_WRONLY | O_TRUNC | O_CLOEXEC)) return true;
    const UniqueFd again = sameFileAgain(fd);
    return again && cutFile(again.get(), 0);
}

std::optional<std::uint64_t> fileLength(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool cutFile(int fd, std::uint64_t length) {
    return retryOnEintr([fd, length] { return ::ftruncate(fd, static_cast<off_t>(length)); }) == 0;
}

// Writing out allocates a delayed extent's blocks before its pages go to the
// disk, so an extent that is not delayed is on the disk or on its way. A body
// written since its last emptying is a few delayed extents; more than fit here
// are taken as on the disk.
bool onlyInMemory(int fd) {
    constexpr unsigned kExtents = 8;
    alignas(fiemap) unsigned char room[sizeof(fiemap) + kExtents * sizeof(fiemap_extent)]{};
    fiemap* const map = new (room) fiemap{};  // its extents follow it in `room`
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_extent_count = kExtents;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) return false;
    const unsigned mapped = map->fm_mapped_extents;
    if (mapped == 0) return true;
    if (mapped > kExtents || !(map->fm_extents[mapped - 1].fe_flags & FIEMAP_EXTENT_LAST)) return false;
    for (unsigned i = 0; i < mapped; ++i) {
        if (!(map->fm_extents[i].fe_flags & FIEMAP_EXTENT_DELALLOC)) return false;
    }
    return true;
}

}  // namespace vimbrel
