// The URL split of the HTTP client against a plain reading of its rules: the
// host lies between the second and the third "/"; ":digits" at its end is the
// port (80 otherwise; above 65535 it stays out of range); the path runs from
// the third "/" on, cut to 256 bytes.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/url.h"

namespace {

vimbrel::UrlParts expectedParts(const std::string& url) {
    vimbrel::UrlParts parts;
    std::size_t slashes = 0, i = 0;
    for (; i < url.size() && slashes < 2; ++i)
        if (url[i] == '/') ++slashes;
    if (slashes < 2) return parts;
    std::string host;
    for (; i < url.size() && url[i] != '/'; ++i) host += url[i];
    if (i < url.size()) parts.path = url.substr(i, 256);

    const std::size_t colon = host.rfind(':');
    if (colon != std::string::npos && colon + 1 < host.size() &&
        host.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        const std::string digits = host.substr(colon + 1);
        const std::size_t significant = digits.find_first_not_of('0');
        const std::string value = significant == std::string::npos ? "0" : digits.substr(significant);
        parts.port = value.size() > 5 || std::stol(value) > 65535 ? 65536 : static_cast<int>(std::stol(value));
        host.erase(colon);
    }
    parts.host = host;
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vimbrel;
    const std::string url(reinterpret_cast<const char*>(data), size);
    const UrlParts got = splitUrl(url);
    const UrlParts want = expectedParts(url);
    fuzz::require(got.host == want.host, "host differs", fuzz::shown(got.host) + " vs " + fuzz::shown(want.host));
    fuzz::require(got.port == want.port, "port differs", std::to_string(got.port) + " vs " + std::to_string(want.port));
    fuzz::require(got.path == want.path, "path differs", fuzz::shown(got.path) + " vs " + fuzz::shown(want.path));
    fuzz::require(got.port >= 0 && got.port <= 65536, "port outside 0..65536");
    return 0;
}
