#pragma once

#include <cstddef>
#include <string>

namespace vimbrel {

// The parts of a URL the HTTP client uses. Nothing is escaped or checked here.
struct UrlParts {
    std::string host;  // between the second and the third "/", without ":port"
    int port = 80;     // 80 unless ":digits" follows the host; above 65535 stays above (never wrapped)
    std::string path;  // from the third "/" on, at most kMaxPathLength bytes; empty without a third "/"
};

inline constexpr std::size_t kMaxPathLength = 256;
inline constexpr int kDefaultHttpPort = 80;

UrlParts splitUrl(const std::string& url);

}  // namespace vimbrel
