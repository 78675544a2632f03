#include "url.h"

namespace vimbrel {

namespace {

// Digits only, at least one; values above 65535 saturate at 65536 so they stay out of range.
bool parsePort(const std::string& digits, int& port) {
    if (digits.empty()) return false;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        // Once past 65535 no further digit is added, so "9999999999" stops at 99999 and never
        // overflows int.
        if (value <= 65535) value = value * 10 + (c - '0');
    }
    port = value > 65535 ? 65536 : value;
    return true;
}

}  // namespace

UrlParts splitUrl(const std::string& url) {
    UrlParts parts;
    std::size_t first = url.find('/');
    std::size_t second = first == std::string::npos ? first : url.find('/', first + 1);
    // Fewer than two slashes leaves every part at its default.
    if (second == std::string::npos) return parts;  // no host at all

    std::size_t third = url.find('/', second + 1);
    std::string hostText = url.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
    if (third != std::string::npos) parts.path = url.substr(third, kMaxPathLength);

    std::size_t colon = hostText.rfind(':');
    int port = kDefaultHttpPort;
    // For "h:" or "h:x" the port text fails, so the whole text, colon included, becomes the host,
    // with port 80.
    if (colon != std::string::npos && parsePort(hostText.substr(colon + 1), port)) {
        parts.host = hostText.substr(0, colon);
        parts.port = port;
    } else {
        parts.host = hostText;
    }
    return parts;
}

}  // namespace vimbrel
