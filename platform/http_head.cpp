/*
 * Parses an HTTP response head as its bytes arrive. feed appends to a buffer, splits complete
 * lines at LF and drops a trailing CR. It takes the first line as the status line and scans later
 * lines for Content-Length until an empty line ends the head; the bytes after that go to rest_.
 * bodyLength then weighs the recorded length against the status.
 */
#include "http_head.h"

#include <algorithm>

#include "failure.h"

namespace vimbrel {

namespace {

Failure lineTooLong() {
    return Failure("Response header line longer than " + std::to_string(kMaxHeadLineLength) + " bytes");
}

Failure headTooLong() { return Failure("Response header longer than " + std::to_string(kMaxHeadLength) + " bytes"); }

}  // namespace

// Walking one past the end lets the last field close as if a space followed, so "HTTP/1.0 200 OK"
// yields "200", and runs of spaces are skipped.
int parseStatus(std::string_view statusLine) {
    std::size_t fieldStart = std::string_view::npos;
    int field = 0;
    for (std::size_t i = 0; i <= statusLine.size(); ++i) {
        bool space = i == statusLine.size() || statusLine[i] == ' ';
        if (!space && fieldStart == std::string_view::npos) fieldStart = i;
        if (space && fieldStart != std::string_view::npos) {
            if (++field == 2) {
                std::string_view digits = statusLine.substr(fieldStart, i - fieldStart);
                long long value = 0;
                for (char c : digits) {
                    if (c < '0' || c > '9') return 0;
                    // Clamping at every digit keeps value from overflowing: "99999999999" gives
                    // 1000000000.
                    value = std::min(value * 10 + (c - '0'), 1000000000LL);
                }
                return static_cast<int>(value);
            }
            fieldStart = std::string_view::npos;
        }
    }
    return 0;
}

bool HeadReader::feed(const char* data, std::size_t size) {
    buffer_.append(data, size);
    for (;;) {
        std::size_t lf = buffer_.find('\n', lineStart_);
        if (lf == std::string::npos) {
            // A line at the bound may still be waiting for the LF after its CR.
            const std::size_t pending = buffer_.size() - lineStart_;
            // A line still without its LF may hold one extra byte only when that byte is a CR, so
            // a 65536-byte line plus CR waits.
            if (pending > kMaxHeadLineLength + (buffer_.back() == '\r' ? 1 : 0)) throw lineTooLong();
            break;
        }
        std::string_view line(buffer_.data() + lineStart_, lf - lineStart_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxHeadLineLength) throw lineTooLong();
        lineStart_ = lf + 1;
        if (!haveStatusLine_) {
            status_ = parseStatus(line);
            haveStatusLine_ = true;
        } else if (line.empty()) {
            // The read that ends the head may be the one that takes it over the bound.
            if (lineStart_ > kMaxHeadLength) throw headTooLong();
            // The buffer is never trimmed before this, so lineStart_ counts the whole head with
            // its empty line.
            rest_ = buffer_.substr(lineStart_);
            buffer_.clear();
            return true;
        } else {
            takeHeaderLine(line);
        }
    }
    // Until the head completes, buffer_ holds every line read so far, so its size is the head's
    // total.
    if (buffer_.size() > kMaxHeadLength) throw headTooLong();
    return false;
}

void HeadReader::takeHeaderLine(std::string_view line) {
    constexpr std::string_view kName = "content-length:";
    if (line.size() < kName.size()) return;
    for (std::size_t i = 0; i < kName.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kName[i]) return;
    }
    std::string_view value = line.substr(kName.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Up to eighteen digits always fit; anything else announces no length we could hold the server to.
    bool usable = !value.empty() && value.size() <= 18;
    std::uint64_t length = 0;
    for (std::size_t i = 0; usable && i < value.size(); ++i) {
        usable = value[i] >= '0' && value[i] <= '9';
        if (usable) length = length * 10 + static_cast<std::uint64_t>(value[i] - '0');
    }
    // A repeated Content-Length that differs, such as 5 then 6, makes the length unusable; the
    // same value repeated keeps it.
    if (!usable || (contentLength_ && *contentLength_ != length)) {
        contentLengthUnusable_ = true;
    } else {
        contentLength_ = length;
    }
}

std::optional<std::uint64_t> HeadReader::bodyLength() const {
    if (contentLengthUnusable_ || status_ / 100 == 1 || status_ == 204 || status_ == 304) return std::nullopt;
    return contentLength_;
}

}  // namespace vimbrel
