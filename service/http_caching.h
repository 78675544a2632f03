#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace vimbrel::service {

// A time as HTTP dates are sent: the IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::time_t when);
// The same time as the request log writes it: "[06/Nov/1994:08:49:37 +0000]".
std::string commonLogTime(std::time_t when);

// Both texts of one second, made when the second changes and kept per
// thread, as every answer and every line of the request log wants them.
struct SecondTexts {
    std::time_t second = -1;
    std::string date;  // httpDate
    std::string log;   // commonLogTime
};
const SecondTexts& secondTexts(std::time_t when);
// An HTTP date in any of the three forms a recipient must take (IMF-fixdate,
// RFC 850, asctime); nothing for anything else.
std::optional<std::time_t> parseHttpDate(std::string_view text);

// Whether an If-None-Match value (every such field joined by commas) names
// the current entity tag: "*", or a list compared weakly, as for GET and HEAD.
bool noneMatchHits(std::string_view ifNoneMatch, std::string_view etag);

// Whether a GET or HEAD with these fields is answered 304 Not Modified:
// If-None-Match decides when sent; If-Modified-Since only without it, and
// only when it is a valid date not before the last modification.
bool notModified(std::string_view ifNoneMatch, std::string_view ifModifiedSince, std::string_view etag,
                 std::time_t lastModified);

}  // namespace vimbrel::service
