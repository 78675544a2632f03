#include "gif_decode.h"

#include <gif_lib.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "colour_lookup.h"
#include "failure.h"
#include "file_open.h"

namespace vimbrel {
namespace {

// Upper bound for the bitmap and for one frame, in pixels (about 100 MB as BGR).
// Screen fields go up to 65535 x 65535; a few bytes of header must not make us
// allocate gigabytes.
constexpr long long kMaxPixels = 1LL << 25;

// giflib pulls its input through a C callback; this is what the callback reads
// from. Callbacks must not throw through giflib, so read errors are only noted.
class Input {
public:
    virtual ~Input() = default;

    int read(GifByteType* buf, int len) {
        if (!inPixelData) return static_cast<int>(readSome(buf, static_cast<std::size_t>(len)));
        return static_cast<int>(readPixelData(buf, static_cast<std::size_t>(len)));
    }

    bool inPixelData = false;
    bool readError = false;

protected:
    virtual std::size_t readSome(GifByteType* buf, std::size_t len) = 0;

private:
    // In the pixel data giflib reads a sub-block's length byte, then that many
    // bytes. A sub-block that the file ends inside, or in place of, is taken for
    // the block terminator: the codes of the whole sub-blocks before it reach
    // giflib, and the last row they complete survives giflib's flush after the
    // last pixel. Amid the codes an empty block is a defect to giflib, so this
    // never invents pixels.
    std::size_t readPixelData(GifByteType* buf, std::size_t len) {
        if (bodyLeft_ > 0) {
            const std::size_t n = std::min(len, bodyLeft_);
            std::memcpy(buf, body_.data() + (bodySize_ - bodyLeft_), n);
            bodyLeft_ -= n;
            return n < len ? n + readSome(buf + n, len - n) : n;
        }
        if (len != 1) return readSome(buf, len);
        GifByteType length = 0;
        if (readSome(&length, 1) != 1 || length == 0) return terminator(buf);
        if (readSome(body_.data(), length) != length) return terminator(buf);
        bodySize_ = bodyLeft_ = length;
        buf[0] = length;
        return 1;
    }

    // Unless the file could not be read: then the short read stands, giflib
    // fails and the read error is reported.
    std::size_t terminator(GifByteType* buf) const {
        if (readError) return 0;
        buf[0] = 0;
        return 1;
    }

    std::array<GifByteType, 255> body_{};  // the sub-block whose length giflib has read
    std::size_t bodySize_ = 0, bodyLeft_ = 0;
};

class MemoryInput final : public Input {
public:
    explicit MemoryInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

private:
    std::size_t readSome(GifByteType* buf, std::size_t len) override {
        std::size_t n = std::min(len, bytes_.size() - pos_);
        if (n) std::memcpy(buf, bytes_.data() + pos_, n);
        pos_ += n;
        return n;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

class FileInput final : public Input {
public:
    explicit FileInput(std::FILE* file) : file_(file) {}

private:
    std::size_t readSome(GifByteType* buf, std::size_t len) override {
        std::size_t n = std::fread(buf, 1, len, file_);
        if (n < len && std::ferror(file_)) readError = true;
        return n;
    }

    std::FILE* file_;
};

int readCallback(GifFileType* gif, GifByteType* buf, int len) {
    return static_cast<Input*>(gif->UserData)->read(buf, len);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

const char* const kReadError = "cannot read the GIF file";

// A read error of the file itself outranks whatever giflib made of the short read.
[[noreturn]] void fail(const Input& input, const std::string& what, int gifError) {
    if (input.readError) throw Failure(kReadError);
    const char* detail = gifError ? GifErrorString(gifError) : nullptr;
    throw Failure(detail ? what + " (" + detail + ")" : what);
}

// Indices beyond the frame's table are a fault of that pixel and come out
// white, like pixels never decoded.
colourlookup::Tables colourTables(const ColorMapObject& table) {
    colourlookup::Lookup lut;
    const int count = std::clamp(table.ColorCount, 0, 256);
    for (int i = 0; i < 256; ++i) {
        if (i < count) {
            const GifColorType& c = table.Colors[i];
            lut[i] = {c.Blue, c.Green, c.Red, 0};
        } else {
            lut[i] = {255, 255, 255, 0};
        }
    }
    return colourlookup::Tables(lut);
}

// Paints white what the frame left unpainted: rows never decoded whole, and
// beside decoded rows whatever lies outside the frame's columns.
void whitenUnpainted(Bitmap24& bitmap, const std::vector<bool>& painted, int left, int width) {
    if (bitmap.empty()) return;  // a screen 0 pixels wide still has rows, but no bytes
    const std::size_t before = static_cast<std::size_t>(left) * 3;
    const std::size_t after = before + static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < bitmap.height(); ++y) {
        std::uint8_t* row = bitmap.row(y);
        if (!painted[static_cast<std::size_t>(y)]) {
            std::memset(row, 255, bitmap.stride());
            continue;
        }
        std::memset(row, 255, before);
        std::memset(row + after, 255, bitmap.stride() - after);
    }
}

// Decodes the frame whose descriptor giflib has just read and paints it.
Bitmap24 drawFirstFrame(GifFileType* gif, Input& input, Bitmap24 spare) {
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* table = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!table) throw Failure("GIF frame has no colour table");

    const int screenWidth = gif->SWidth;
    const int screenHeight = gif->SHeight;
    if (static_cast<long long>(screenWidth) * screenHeight > kMaxPixels)
        throw Failure("GIF logical screen " + std::to_string(screenWidth) + " x " + std::to_string(screenHeight) +
                      " is too large");
    if (static_cast<long long>(frame.Width) * frame.Height > kMaxPixels)
        throw Failure("GIF frame " + std::to_string(frame.Width) + " x " + std::to_string(frame.Height) +
                      " is too large");

    // Every byte is written below: by the frame's rows, or white by whitenUnpainted.
    Bitmap24 bitmap = Bitmap24::forOverwrite(screenWidth, screenHeight, std::move(spare));
    std::vector<bool> painted(static_cast<std::size_t>(screenHeight), false);

    // A frame of the screen's own size fills it whatever its offsets say.
    const bool fills = frame.Width == screenWidth && frame.Height == screenHeight;
    const int left = fills ? 0 : frame.Left;
    const int top = fills ? 0 : frame.Top;
    const int visibleWidth = std::clamp(screenWidth - left, 0, frame.Width);
    int visibleRowsLeft = std::clamp(screenHeight - top, 0, frame.Height);
    if (visibleWidth == 0) visibleRowsLeft = 0;

    const auto tables = colourTables(*table);
    const auto convertRow = colourlookup::bestKernels().convertRow;
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));

    // Stored row order: top to bottom, or the four interlace passes.
    static constexpr int kPassStart[] = {0, 4, 2, 1};
    static constexpr int kPassStep[] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;

    input.inPixelData = true;
    for (int pass = 0; pass < passes && visibleRowsLeft > 0; ++pass) {
        const int start = frame.Interlace ? kPassStart[pass] : 0;
        const int step = frame.Interlace ? kPassStep[pass] : 1;
        for (int frameRow = start; frameRow < frame.Height && visibleRowsLeft > 0; frameRow += step) {
            // Damaged or cut pixel data: keep what was decoded, the rest stays white.
            if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) {
                if (input.readError) throw Failure(kReadError);
                whitenUnpainted(bitmap, painted, left, visibleWidth);
                return bitmap;
            }
            const int y = top + frameRow;
            if (y >= screenHeight) continue;
            --visibleRowsLeft;
            convertRow(tables, line.data(), visibleWidth, bitmap.row(y) + static_cast<std::size_t>(left) * 3);
            painted[static_cast<std::size_t>(y)] = true;
        }
    }
    whitenUnpainted(bitmap, painted, left, visibleWidth);
    return bitmap;
}

Bitmap24 decode(Input& input, Bitmap24 spare) {
    int error = 0;
    GifHandle gif(DGifOpen(&input, readCallback, &error));
    if (!gif) {
        if (error == D_GIF_ERR_NO_SCRN_DSCR) fail(input, "GIF header is cut short or damaged", 0);
        fail(input, "not a GIF image", error);
    }

    // Only the first image block counts; whatever follows it is never read.
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR)
            fail(input, "GIF block structure is cut short or damaged", gif->Error);
        switch (type) {
        case IMAGE_DESC_RECORD_TYPE:
            if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
                fail(input, "GIF image descriptor is cut short or damaged", gif->Error);
            return drawFirstFrame(gif.get(), input, std::move(spare));
        case EXTENSION_RECORD_TYPE: {
            int code = 0;
            GifByteType* block = nullptr;
            int rc = DGifGetExtension(gif.get(), &code, &block);
            while (rc != GIF_ERROR && block) rc = DGifGetExtensionNext(gif.get(), &block);
            if (rc == GIF_ERROR) fail(input, "GIF extension block is cut short or damaged", gif->Error);
            break;
        }
        case TERMINATE_RECORD_TYPE:
            return Bitmap24();
        default:
            fail(input, "GIF block structure is damaged", gif->Error);
        }
    }
}

}  // namespace

Bitmap24 decodeGifBytes(std::span<const std::uint8_t> bytes, Bitmap24 spare) {
    MemoryInput input(bytes);
    return decode(input, std::move(spare));
}

Bitmap24 decodeGifFile(const std::string& path, Bitmap24 spare) {
    UniqueFd fd = openForReading(path);
    // Buffered: giflib asks for a byte or a sub-block at a time.
    FilePtr file(fd ? ::fdopen(fd.get(), "rb") : nullptr);
    if (!file) throw Failure("cannot open " + path + ": " + std::strerror(errno));
    fd.release();  // the stream owns it now
    struct stat st {};
    if (::fstat(::fileno(file.get()), &st) == 0 && S_ISDIR(st.st_mode))
        throw Failure("cannot open " + path + ": " + std::strerror(EISDIR));
    FileInput input(file.get());
    return decode(input, std::move(spare));
}

}  // namespace vimbrel
