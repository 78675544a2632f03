#pragma once

#include <cstdint>
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace vimbrel {

// Storage for picture bytes. Freed blocks of picture size are kept per thread
// for the next picture of the same size: a map arrival makes a new map and a
// new composite while the old ones still show, then drops the old ones, and
// malloc would otherwise hand such blocks back to the system and fault them
// in again on every arrival.
void* allocatePictureBytes(std::size_t bytes);
void freePictureBytes(void* block, std::size_t bytes) noexcept;

// Allocates picture storage and leaves new elements uninitialised when no
// value is given, so a picture that is about to be overwritten whole is not
// first filled for nothing.
template <class T>
struct PictureAllocator {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = PictureAllocator<U>;
    };
    PictureAllocator() = default;
    template <class U>
    PictureAllocator(const PictureAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(allocatePictureBytes(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { freePictureBytes(p, n * sizeof(T)); }

    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    bool operator==(const PictureAllocator<U>&) const noexcept {
        return true;
    }
};

// A 24-bit picture: three bytes per pixel, blue, green, red; rows from the top,
// packed without padding.
class Bitmap24 {
public:
    using Bytes = std::vector<std::uint8_t, PictureAllocator<std::uint8_t>>;

    Bitmap24() = default;
    Bitmap24(int width, int height, std::uint8_t fill = 255);

    // A picture whose bytes are left as the allocator gives them: for callers
    // that write every byte before anyone reads it.
    static Bitmap24 forOverwrite(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ == 0 || height_ == 0; }

    std::uint8_t* row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * stride(); }
    const std::uint8_t* row(int y) const { return pixels_.data() + static_cast<std::size_t>(y) * stride(); }
    std::size_t stride() const { return static_cast<std::size_t>(width_) * 3; }

    Bytes& bytes() { return pixels_; }
    const Bytes& bytes() const { return pixels_; }

    bool operator==(const Bitmap24&) const = default;

private:
    static std::size_t byteCount(int width, int height);

    int width_ = 0;
    int height_ = 0;
    Bytes pixels_;
};

}  // namespace vimbrel
