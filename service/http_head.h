#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "service/http_message.h"

namespace vimbrel::service {

// A request head as read by the server. The request line is read leniently:
// the target is everything between the method and the version, so a target
// with raw spaces reaches the site as sent.
struct ParsedHead {
    std::string line;  // the request line as received
    HttpRequest request;
    bool keepAlive = false;
    int error = 0;  // a status to answer with instead, when not 0
    std::string why;
    std::string forwardedFor;  // every X-Forwarded-For field, joined by ", "
};

// The head in `head` (its blank line included); `limit` is the server's
// allowance for a head, which the parser is given room beyond.
ParsedHead parseHead(std::string_view head, std::size_t limit);

// Where the head that `received` begins with ends (past its blank line); nothing before it has come.
std::optional<std::size_t> headEnd(std::string_view received);

// The request target as far as it came: what follows the method on the
// request line, up to the version or the end of what was received.
std::string targetSoFar(std::string_view received);

}  // namespace vimbrel::service
