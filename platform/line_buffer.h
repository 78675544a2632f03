#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vimbrel {

// The bytes of a file read front to back, one read of a fixed size at a time,
// with whatever its reader still needs (the unfinished line) kept in front of
// each new read. Positions are offsets in the file, so a reader's positions
// stay valid when the bytes move or the storage grows.
class LineBuffer {
public:
    explicit LineBuffer(std::size_t readSize) : readSize_(readSize) {}

    // One read(2) of exactly the read size from `fd`, appended to the bytes
    // held and restarted after EINTR. Bytes before `keepFrom` (between begin()
    // and end()) are no longer needed and may be dropped first. Returns what
    // the read returned: bytes added, 0 at the end of the file, or -1 with errno.
    ssize_t fill(int fd, std::uint64_t keepFrom);

    std::uint64_t begin() const { return begin_; }
    std::uint64_t end() const { return begin_ + size_; }
    // The bytes from file offset `pos` (begin() <= pos <= end()) to end(),
    // valid until the next fill.
    const unsigned char* at(std::uint64_t pos) const { return data_.get() + (pos - begin_); }
    unsigned char operator[](std::uint64_t pos) const { return data_[pos - begin_]; }

private:
    void makeRoom(std::uint64_t keepFrom);

    const std::size_t readSize_;
    std::unique_ptr<unsigned char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;       // bytes held
    std::uint64_t begin_ = 0;    // file offset of data_[0]
};

}  // namespace vimbrel
