/*
 * Adapts giflib's callback I/O to memory. Encoder output is appended to a std::string, and the
 * decoder reads a borrowed string through a position that only moves forward.
 */
#include "giflib_memory.h"

#include <algorithm>
#include <cstring>

namespace vimbrel::test {

int appendToString(GifFileType* gif, const GifByteType* data, int length) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    return length;
}

GiflibDecoder::GiflibDecoder(const std::string& bytes) : bytes_(bytes) {
    int error = 0;
    gif_ = DGifOpen(this, &GiflibDecoder::read, &error);
}

GiflibDecoder::~GiflibDecoder() {
    int error = 0;
    if (gif_) DGifCloseFile(gif_, &error);
}

bool GiflibDecoder::slurp() { return gif_ && DGifSlurp(gif_) == GIF_OK && gif_->ImageCount > 0; }

int GiflibDecoder::read(GifFileType* gif, GifByteType* buffer, int length) {
    auto* self = static_cast<GiflibDecoder*>(gif->UserData);
    // Clamps to what remains, so the last read returns fewer bytes than asked and giflib sees the
    // end; pos_ never passes size.
    const std::size_t n = std::min(static_cast<std::size_t>(length), self->bytes_.size() - self->pos_);
    std::memcpy(buffer, self->bytes_.data() + self->pos_, n);
    self->pos_ += n;
    return static_cast<int>(n);
}

}  // namespace vimbrel::test
