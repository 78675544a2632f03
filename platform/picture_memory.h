#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vimbrel {

struct PictureMemoryFree {
    void operator()(std::uint8_t* bytes) const;
};
using PictureMemory = std::unique_ptr<std::uint8_t[], PictureMemoryFree>;

// `size` bytes for a picture, left unset; throws std::bad_alloc. A picture of
// many megabytes (a map far larger than the panes, up to 100 MB) comes in the
// system's huge pages where it offers them, so that the system faults it in
// 2 MB at a time rather than 4 KB: a fresh 100 MB picture then costs about
// what one written over an old one does, not three times that.
PictureMemory allocatePictureMemory(std::size_t size);

}  // namespace vimbrel
