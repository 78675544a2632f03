#pragma once

#include <unistd.h>

#include <utility>

namespace vimbrel {

// Owns one handle that `Kind` knows how to close (Kind::close(handle) returns
// what the system's close returned; Kind::valid(handle) tells a held handle
// from none, which is -1) and closes it when it goes.
template <class Kind>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(int handle) : handle_(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    int get() const { return handle_; }
    bool valid() const { return Kind::valid(handle_); }
    explicit operator bool() const { return valid(); }

    int release() { return std::exchange(handle_, -1); }

    // Closes the handle held so far; returns what closing returned (0 when none was held).
    int reset(int handle = -1) {
        int rc = 0;
        if (valid()) rc = Kind::close(handle_);
        handle_ = handle;
        return rc;
    }

private:
    int handle_ = -1;
};

struct FileDescriptorKind {
    static bool valid(int fd) { return fd >= 0; }
    static int close(int fd) { return ::close(fd); }
};

// Owns one file descriptor.
using UniqueFd = UniqueHandle<FileDescriptorKind>;

}  // namespace vimbrel
