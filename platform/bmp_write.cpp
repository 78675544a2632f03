#include "bmp_write.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "failure.h"
#include "file_io.h"
#include "file_open.h"
#include "system_texts.h"
#include "unique_fd.h"

namespace vimbrel {
namespace {

constexpr std::size_t kHeaderSize = 54;

void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

}  // namespace

void writeBmp24(const Bitmap24& bitmap, const std::string& path) {
    const std::size_t rowBytes = bitmap.stride();
    const std::size_t paddedRow = (rowBytes + 3) & ~std::size_t{3};
    const std::size_t imageSize = paddedRow * static_cast<std::size_t>(bitmap.height());
    if (imageSize > std::numeric_limits<std::uint32_t>::max() - kHeaderSize) throw Failure(system_texts::streamWriteError());
    const std::size_t fileSize = kHeaderSize + imageSize;

    // The whole file is laid out first and written in one go.
    std::vector<std::uint8_t> out(fileSize, 0);
    std::uint8_t* h = out.data();
    h[0] = 'B';
    h[1] = 'M';
    put32(h + 2, static_cast<std::uint32_t>(fileSize));
    put32(h + 10, kHeaderSize);
    put32(h + 14, 40);
    put32(h + 18, static_cast<std::uint32_t>(bitmap.width()));
    put32(h + 22, static_cast<std::uint32_t>(bitmap.height()));  // positive: bottom row first
    put16(h + 26, 1);
    put16(h + 28, 24);
    put32(h + 34, static_cast<std::uint32_t>(imageSize));
    // compression, resolutions and colour counts stay 0
    std::uint8_t* dst = h + kHeaderSize;
    for (int y = bitmap.height() - 1; y >= 0; --y, dst += paddedRow) std::memcpy(dst, bitmap.row(y), rowBytes);

    UniqueFd fd = openForWriting(path, true);
    if (!fd) throw Failure(system_texts::cannotCreateFile(path));

    if (!writeAll(fd.get(), out.data(), out.size())) throw Failure(system_texts::streamWriteError());
    // Closed here, so that a failing close (a late write-back) is reported. EINTR
    // counts as closed: on Linux the descriptor is gone even then.
    if (fd.reset() != 0 && errno != EINTR) throw Failure(system_texts::streamWriteError());
}

}  // namespace vimbrel
