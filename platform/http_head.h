#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vimbrel {

// Bounds on what the HTTP client holds of a response head.
inline constexpr std::size_t kMaxHeadLineLength = 64 * 1024;
inline constexpr std::size_t kMaxHeadLength = 1024 * 1024;

// The second space-separated field of the status line; 0 when missing or not
// a number. Huge numbers stop at 10^9 rather than wrapping into the success range.
int parseStatus(std::string_view statusLine);

// The response head as it arrives: finds the status line and the empty line
// that ends the head, within bounds on what it holds. Pure: it sees bytes only.
class HeadReader {
public:
    // Takes more bytes; true once the head is complete. The bytes after it are
    // then in rest(). Throws Failure when a line (without its line end) or the
    // whole head (with its empty line) is too long, however the bytes were cut.
    bool feed(const char* data, std::size_t size);

    int status() const { return status_; }
    const std::string& rest() const { return rest_; }

    // The body's length as the head announces it: a Content-Length of decimal
    // digits, given once or always alike. Nullopt without one, and for the
    // statuses whose answers never have a body (1xx, 204, 304).
    std::optional<std::uint64_t> bodyLength() const;

private:
    void takeHeaderLine(std::string_view line);

    std::string buffer_;
    std::size_t lineStart_ = 0;
    bool haveStatusLine_ = false;
    int status_ = 0;
    std::string rest_;
    std::optional<std::uint64_t> contentLength_;
    bool contentLengthUnusable_ = false;
};

}  // namespace vimbrel
