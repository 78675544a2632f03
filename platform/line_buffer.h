#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vimbrel {

// The bytes of a file read front to back, one read of a fixed size at a time,
// handed out as whole lines only: what a read leaves of an unfinished line is
// kept and handed out with the read that ends it. A CR last in a read is kept
// back with its line until the next read tells whether an LF follows, since
// CR LF is one line end. At the end of the file the rest is the last line,
// with or without its end.
class LineBuffer {
public:
    explicit LineBuffer(std::size_t readSize) : readSize_(readSize) {}

    // The whole lines the last fill completed. Every one but the file's last
    // ends in LF, CR LF, or a CR that no LF follows. Valid until the next fill.
    struct Lines {
        const unsigned char* bytes = nullptr;
        std::size_t size = 0;
        std::uint64_t offset = 0;  // in the file, of bytes[0]
    };

    // One read(2) of exactly the read size from `fd`, appended to the bytes
    // kept and restarted after EINTR; the lines handed out before are dropped.
    // Returns what the read returned: bytes added, 0 at the end of the file, or
    // -1 with errno (and no lines).
    ssize_t fill(int fd);

    Lines lines() const { return {data_.get() + (linesFrom_ - begin_), static_cast<std::size_t>(linesEnd_ - linesFrom_), linesFrom_}; }

private:
    void makeRoom();
    std::uint64_t end() const { return begin_ + size_; }
    unsigned char at(std::uint64_t pos) const { return data_[pos - begin_]; }
    std::uint64_t afterLastLineEnd(std::uint64_t from, std::uint64_t to) const;

    const std::size_t readSize_;
    std::unique_ptr<unsigned char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;         // bytes held
    std::uint64_t begin_ = 0;      // file offset of data_[0]
    std::uint64_t linesFrom_ = 0;  // the lines handed out: [linesFrom_, linesEnd_)
    std::uint64_t linesEnd_ = 0;   // what follows holds no line end but a CR last in the buffer
};

}  // namespace vimbrel
