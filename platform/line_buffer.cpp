#include "line_buffer.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "line_scan.h"
#include "retry_eintr.h"

namespace vimbrel {

ssize_t LineBuffer::fill(int fd) {
    makeRoom();
    linesFrom_ = linesEnd_;
    const ssize_t got = retryOnEintr([&] { return ::read(fd, data_.get() + size_, readSize_); });
    if (got < 0) return got;
    // Only the new bytes, and a CR kept back before them, can end a line.
    std::uint64_t from = end();
    if (from > linesEnd_ && at(from - 1) == '\r') --from;
    size_ += static_cast<std::size_t>(got);
    linesEnd_ = got == 0 ? end() : afterLastLineEnd(from, end());
    return got;
}

// Just past the last line end in [from, to), which is not the end of the
// file; linesEnd_ when there is none. A CR last of all waits for its LF.
std::uint64_t LineBuffer::afterLastLineEnd(std::uint64_t from, std::uint64_t to) const {
    const auto& findLast = linescan::bestKernels().findLastLineEnd;
    const unsigned char* base = data_.get() + (from - begin_);
    std::size_t last = findLast(base, static_cast<std::size_t>(to - from));
    if (last != linescan::npos && from + last + 1 == to && at(to - 1) == '\r') last = findLast(base, last);
    // A CR before the last byte is followed by a byte that is no line end, so it stands alone.
    return last == linescan::npos ? linesEnd_ : from + last + 1;
}

// Room for one more read after the bytes kept, the lines handed out dropped.
// The kept bytes move to the front only while they fill at most a quarter of
// the storage, otherwise the storage doubles: either way each byte is copied a
// bounded number of times on average, so very long lines cost no more than
// short ones.
void LineBuffer::makeRoom() {
    const std::uint64_t keepFrom = linesEnd_;
    if (capacity_ - size_ >= readSize_) return;
    const std::size_t drop = static_cast<std::size_t>(keepFrom - begin_);
    const std::size_t keep = size_ - drop;
    if (data_ && keep <= capacity_ / 4 && capacity_ - keep >= readSize_) {
        std::memmove(data_.get(), data_.get() + drop, keep);
    } else {
        const std::size_t capacity = std::max({capacity_ * 2, keep + readSize_, 4 * readSize_});
        auto bigger = std::make_unique_for_overwrite<unsigned char[]>(capacity);
        if (keep) std::memcpy(bigger.get(), data_.get() + drop, keep);
        data_ = std::move(bigger);
        capacity_ = capacity;
    }
    begin_ = keepFrom;
    size_ = keep;
}

}  // namespace vimbrel
