/*
 * Downloads HTTP(S) resources with libcurl, handing the body piece by piece to a caller's sink
 * under a byte limit and time limits. stream sets up one easy handle per call. onBody counts the
 * bytes, enforces the limit, and carries any exception from the sink across libcurl back to
 * stream, which rethrows it. text collects a whole body into a string. initialiseOnce runs
 * libcurl's global setup once per process, when the first RegistryFetch is built.
 */
#include "service/update/registry_fetch.h"

#include <curl/curl.h>

#include <exception>
#include <memory>
#include <mutex>

#include "platform/failure.h"

namespace vimbrel::service::update {

namespace {

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct HeaderListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Transfer {
    const std::function<void(const char*, std::size_t)>* sink;
    std::size_t maxBytes;
    std::size_t received = 0;
    std::exception_ptr failure;  // thrown by the sink, carried past libcurl's C frames
    bool tooLong = false;
};

// Returning fewer bytes than given makes libcurl abort with a write error; the flags tell stream
// why. The subtraction cannot underflow because received never exceeds maxBytes. With a maximum of
// 100, 90 already received and 20 arriving, 20 > 10, so the transfer is refused.
std::size_t onBody(char* data, std::size_t, std::size_t size, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (size > t->maxBytes - t->received) {
        t->tooLong = true;
        return 0;
    }
    t->received += size;
    try {
        (*t->sink)(data, size);
    } catch (...) {
        t->failure = std::current_exception();
        return 0;
    }
    return size;
}

void initialiseOnce() {
    static std::once_flag once;
    // If the lambda throws, call_once leaves the flag unset, so a later construction tries again.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != 0) throw Failure("libcurl cannot be initialised");
    });
}

}  // namespace

RegistryFetch::RegistryFetch(FetchLimits limits) : limits_(limits) {
    initialiseOnce();
}

void RegistryFetch::stream(const std::string& url, std::size_t maxBytes,
                           const std::function<void(const char*, std::size_t)>& sink,
                           const std::string& accept) const {
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) throw Failure("libcurl cannot start a transfer");
    Transfer transfer{&sink, maxBytes, 0, nullptr, false};
    // Starts empty so stream can tell whether libcurl wrote a message.
    char error[CURL_ERROR_SIZE] = "";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Limits the transfer to http and https, also after redirects, with at most 5 redirects.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // An HTTP status of 400 or above fails the transfer instead of passing the error page to the
    // sink.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // Keeps libcurl from using signals for its timeouts.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits_.connectTimeoutS);
    // Less than 1 byte per second for stallTimeoutS seconds aborts the transfer.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits_.stallTimeoutS);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, limits_.totalTimeoutS);
    // An empty string offers every encoding libcurl supports and has it decode them, so maxBytes
    // counts decoded bytes.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_USERAGENT, "vimbrel-service-update");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    // The header list must live until after curl_easy_perform, which it does by staying in scope
    // here.
    std::unique_ptr<curl_slist, HeaderListFree> headers;
    if (!accept.empty()) {
        headers.reset(curl_slist_append(nullptr, ("Accept: " + accept).c_str()));
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    CURLcode rc = curl_easy_perform(c);
    // The sink's failure and the limit are checked before rc, which in those cases is only
    // libcurl's write error and would hide the reason.
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    if (transfer.tooLong)
        throw Failure(url + " sent more than " + std::to_string(maxBytes) + " bytes");
    if (rc == CURLE_OK) return;
    std::string reason = error[0] ? error : curl_easy_strerror(rc);
    // libcurl reports the low-speed abort as a timeout whose message says "too slow"; this is
    // rewritten to name the stall limit, while the total timeout keeps libcurl's text.
    if (rc == CURLE_OPERATION_TIMEDOUT && reason.find("too slow") != std::string::npos)
        reason = "no data for " + std::to_string(limits_.stallTimeoutS) + " s";
    throw Failure(url + ": " + reason);
}

std::string RegistryFetch::text(const std::string& url, const std::string& accept, std::size_t maxBytes) const {
    std::string body;
    // The body grows in memory up to maxBytes.
    stream(url, maxBytes, [&body](const char* data, std::size_t size) { body.append(data, size); }, accept);
    return body;
}

}  // namespace vimbrel::service::update
