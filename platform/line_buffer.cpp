#include "line_buffer.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "retry_eintr.h"

namespace vimbrel {

ssize_t LineBuffer::fill(int fd, std::uint64_t keepFrom) {
    makeRoom(keepFrom);
    const ssize_t got = retryOnEintr([&] { return ::read(fd, data_.get() + size_, readSize_); });
    if (got > 0) size_ += static_cast<std::size_t>(got);
    return got;
}

// Room for one more read. The kept bytes move to the front only while they
// fill at most a quarter of the storage, otherwise the storage doubles: either
// way each byte is copied a bounded number of times on average, so very long
// lines cost no more than short ones.
void LineBuffer::makeRoom(std::uint64_t keepFrom) {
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
