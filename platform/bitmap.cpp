#include "bitmap.h"

#include <array>
#include <stdexcept>

namespace vimbrel {

namespace {

// Smaller blocks are cheap for malloc; a handful of large ones covers a map,
// a composite and the ones they replace.
constexpr std::size_t kKeptBlockMin = 64 * 1024;
constexpr std::size_t kKeptBlocks = 4;

// Under AddressSanitizer every block goes back at once, so a picture used
// after it was freed is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepBlocks = false;
#elif defined(__has_feature)
constexpr bool kKeepBlocks = !__has_feature(address_sanitizer);
#else
constexpr bool kKeepBlocks = true;
#endif

struct KeptBlocks {
    struct Block {
        void* at = nullptr;
        std::size_t bytes = 0;
    };
    std::array<Block, kKeptBlocks> blocks{};
    std::size_t next = 0;  // the slot to give up first when all are full

    ~KeptBlocks();
};

// Pictures may still be freed after the thread's own objects are gone (a
// static picture at exit); they then go straight back to the heap.
thread_local bool keptBlocksGone = false;
thread_local KeptBlocks kept;

KeptBlocks::~KeptBlocks() {
    keptBlocksGone = true;
    for (Block& b : blocks) ::operator delete(b.at);
}

}  // namespace

void* allocatePictureBytes(std::size_t bytes) {
    if (kKeepBlocks && bytes >= kKeptBlockMin && !keptBlocksGone) {
        for (auto& b : kept.blocks)
            if (b.at && b.bytes == bytes) {
                return std::exchange(b.at, nullptr);
            }
    }
    return ::operator new(bytes);
}

void freePictureBytes(void* block, std::size_t bytes) noexcept {
    if (!block) return;
    if (!kKeepBlocks || bytes < kKeptBlockMin || keptBlocksGone) return ::operator delete(block);
    for (auto& b : kept.blocks)
        if (!b.at) {
            b = {block, bytes};
            return;
        }
    // All slots full: give up the oldest-filled one in turn.
    auto& victim = kept.blocks[kept.next];
    kept.next = (kept.next + 1) % kKeptBlocks;
    ::operator delete(victim.at);
    victim = {block, bytes};
}

std::size_t Bitmap24::byteCount(int width, int height) {
    if (width < 0 || height < 0) throw std::invalid_argument("negative bitmap size");
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
}

Bitmap24::Bitmap24(int width, int height, std::uint8_t fill) {
    pixels_.assign(byteCount(width, height), fill);
    width_ = width;
    height_ = height;
}

Bitmap24 Bitmap24::forOverwrite(int width, int height) {
    Bitmap24 bitmap;
    bitmap.pixels_.resize(byteCount(width, height));
    bitmap.width_ = width;
    bitmap.height_ = height;
    return bitmap;
}

}  // namespace vimbrel
