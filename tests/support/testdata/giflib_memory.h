#pragma once

// giflib's own coder over bytes in memory, the reference the tests and the
// benchmarks hold ours up against.
#include <gif_lib.h>

#include <cstddef>
#include <string>

namespace vimbrel::test {

// EGifOpen's output function for a std::string given as its user data.
int appendToString(GifFileType* gif, const GifByteType* data, int length);

// giflib's decoder over `bytes`, which must outlive it; closed with it.
class GiflibDecoder {
public:
    explicit GiflibDecoder(const std::string& bytes);
    ~GiflibDecoder();
    GiflibDecoder(const GiflibDecoder&) = delete;
    GiflibDecoder& operator=(const GiflibDecoder&) = delete;

    // The whole file read (DGifSlurp) with at least one frame; false when
    // giflib could not open or read it.
    bool slurp();
    // The open decoder, for what slurp read; null when giflib could not open it.
    GifFileType* gif() const { return gif_; }

private:
    static int read(GifFileType* gif, GifByteType* buffer, int length);

    const std::string& bytes_;
    std::size_t pos_ = 0;
    GifFileType* gif_ = nullptr;
};

}  // namespace vimbrel::test
