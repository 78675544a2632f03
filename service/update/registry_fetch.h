#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace vimbrel::service::update {

struct FetchLimits {
    long connectTimeoutS = 30;  // for each connection to be made
    long stallTimeoutS = 60;    // no byte for this long ends the transfer
    long totalTimeoutS = 3600;  // the whole transfer, tarball included
};

// HTTP(S) GETs through libcurl: the system's CA certificates, the proxy the
// usual variables name (https_proxy, http_proxy, no_proxy), redirects within
// http and https. Every failure throws Failure with one line naming the URL.
class RegistryFetch {
public:
    explicit RegistryFetch(FetchLimits limits);

    // The whole body, refused when longer than maxBytes.
    std::string text(const std::string& url, const std::string& accept, std::size_t maxBytes) const;
    // The body handed to `sink` piece by piece; refused past maxBytes.
    // `accept`: the Accept header, or none when empty.
    void stream(const std::string& url, std::size_t maxBytes,
                const std::function<void(const char*, std::size_t)>& sink, const std::string& accept = "") const;

private:
    FetchLimits limits_;
};

}  // namespace vimbrel::service::update
