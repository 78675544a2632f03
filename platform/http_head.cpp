#include "http_head.h"

#include <algorithm>

#include "failure.h"

namespace vimbrel {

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
            if (buffer_.size() - lineStart_ > kMaxHeadLineLength) {
                throw Failure("Response header line longer than " + std::to_string(kMaxHeadLineLength) + " bytes");
            }
            break;
        }
        std::string_view line(buffer_.data() + lineStart_, lf - lineStart_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxHeadLineLength) {
            throw Failure("Response header line longer than " + std::to_string(kMaxHeadLineLength) + " bytes");
        }
        lineStart_ = lf + 1;
        if (!haveStatusLine_) {
            status_ = parseStatus(line);
            haveStatusLine_ = true;
        } else if (line.empty()) {
            rest_ = buffer_.substr(lineStart_);
            buffer_.clear();
            return true;
        }
    }
    if (buffer_.size() > kMaxHeadLength) {
        throw Failure("Response header longer than " + std::to_string(kMaxHeadLength) + " bytes");
    }
    return false;
}

}  // namespace vimbrel
