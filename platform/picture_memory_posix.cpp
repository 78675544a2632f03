#include "picture_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace vimbrel {
namespace {

// Below this malloc's ordinary blocks do; a 512 x 256 picture is 384 KB.
constexpr std::size_t kHugeFrom = 8u << 20;
constexpr std::size_t kHugePage = 2u << 20;

}  // namespace

void PictureMemoryFree::operator()(std::uint8_t* bytes) const {
    std::free(bytes);
}

PictureMemory allocatePictureMemory(std::size_t size) {
    void* bytes = nullptr;
    if (size >= kHugeFrom) {
        const std::size_t whole = (size + kHugePage - 1) / kHugePage * kHugePage;
        bytes = std::aligned_alloc(kHugePage, whole);
        // Only advice: without huge pages the memory is as good, in small pages.
        if (bytes) ::madvise(bytes, whole, MADV_HUGEPAGE);
    } else {
        bytes = std::malloc(size ? size : 1);
    }
    if (!bytes) throw std::bad_alloc();
    return PictureMemory(static_cast<std::uint8_t*>(bytes));
}

}  // namespace vimbrel
