#include "picture_memory.h"

#include <cstdlib>
#include <new>

namespace vimbrel {

// Large pages on Windows need a privilege users do not have: ordinary memory.
void PictureMemoryFree::operator()(std::uint8_t* bytes) const {
    std::free(bytes);
}

PictureMemory allocatePictureMemory(std::size_t size) {
    void* bytes = std::malloc(size ? size : 1);
    if (!bytes) throw std::bad_alloc();
    return PictureMemory(static_cast<std::uint8_t*>(bytes));
}

}  // namespace vimbrel
