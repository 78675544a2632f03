/*
 * Reads a request head the server has buffered. The request line is split by hand at its first and
 * last space, so the target keeps any raw spaces, and only HTTP/1.0 and HTTP/1.1 are let through.
 * The line is then rebuilt with a percent-encoded target and handed, with the rest of the head, to
 * Beast's parser, which checks the fields and gives keep-alive and the fields the log and caching
 * need. Failures come back as a status and reason in ParsedHead, not as exceptions. headEnd and
 * targetSoFar work on partial input, before a whole head has come.
 */
#include "service/http_head.h"

#include <cstdio>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

namespace vimbrel::service {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// A request target as Beast's parser takes it: spaces and bytes that may not
// stand in a target are percent-encoded. The site gets the raw target.
std::string parserTarget(std::string_view raw) {
    std::string out;
    for (char ch : raw) {
        auto c = static_cast<unsigned char>(ch);
        // Space, control bytes and bytes from 0x7f up are encoded: a space becomes "%20", 0xE9
        // becomes "%E9". Each byte grows to at most three.
        if (c <= 0x20 || c >= 0x7f) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += ch;
        }
    }
    // An empty target (two spaces between method and version) reaches the parser as "/", so its
    // line still parses; the request keeps the empty target.
    return out.empty() ? "/" : out;
}

// Every field of a name, joined as a list: repeated list fields mean their
// elements in order.
std::string joinedFields(const http::fields& fields, std::string_view name) {
    std::string out;
    // Same-named fields come in the order they arrived.
    for (auto [it, end] = fields.equal_range(beast::string_view(name.data(), name.size())); it != end; ++it) {
        if (!out.empty()) out += ", ";
        out.append(it->value().data(), it->value().size());
    }
    return out;
}

}  // namespace

std::string targetSoFar(std::string_view received) {
    std::string_view line = received.substr(0, received.find_first_of("\r\n"));
    std::size_t first = line.find(' ');
    if (first == std::string_view::npos) return {};
    line.remove_prefix(first + 1);
    // Without a second space the rest is the target so far: "GET /a/b" gives "/a/b".
    return std::string(line.substr(0, line.find(' ')));
}

ParsedHead parseHead(std::string_view head, std::size_t limit) {
    ParsedHead out;
    std::size_t lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    out.line = std::string(line);
    std::size_t first = line.find(' '), last = line.rfind(' ');
    // Refuses a line with no space, a leading space, or only one space ("GET /").
    if (first == std::string_view::npos || first == 0 || last == first) {
        out.error = 400, out.why = "malformed request line";
        return out;
    }
    out.request.method = std::string(line.substr(0, first));
    out.request.target = std::string(line.substr(first + 1, last - first - 1));
    std::string_view version = line.substr(last + 1);
    if (version == "HTTP/1.0")
        out.request.version = 10;
    else if (version == "HTTP/1.1")
        out.request.version = 11;
    else if (version.substr(0, 5) == "HTTP/") {
        out.error = 505, out.why = "only HTTP/1.0 and HTTP/1.1 are spoken here";
        return out;
    } else {
        out.error = 400, out.why = "malformed request line";
        return out;
    }

    std::string normal = out.request.method + " " + parserTarget(out.request.target) + " " + std::string(version);
    normal += head.substr(lineEnd);
    http::request_parser<http::empty_body> parser;
    // Percent-encoding at most triples the target, so four times the allowance always fits.
    parser.header_limit(static_cast<std::uint32_t>(4 * limit));  // room for the percent-encoded target
    // Parsing stops at the end of the head, so is_header_done tells whether the head was whole.
    parser.eager(false);
    beast::error_code ec;
    parser.put(boost::asio::buffer(normal), ec);
    if (ec || !parser.is_header_done()) {
        out.error = 400, out.why = "malformed request header: " + (ec ? ec.message() : std::string("incomplete"));
        return out;
    }
    if (parser.chunked() || (parser.content_length() && *parser.content_length() > 0)) {
        out.error = 400, out.why = "requests with a body are not accepted";
        return out;
    }
    // An HTTP/1.0 request is never kept alive, even when it asks to be.
    out.keepAlive = out.request.version == 11 && parser.get().keep_alive();
    out.request.referer = std::string(parser.get()[http::field::referer]);
    out.request.userAgent = std::string(parser.get()[http::field::user_agent]);
    out.request.ifNoneMatch = joinedFields(parser.get(), "If-None-Match");
    out.request.ifModifiedSince = joinedFields(parser.get(), "If-Modified-Since");
    out.forwardedFor = joinedFields(parser.get(), "X-Forwarded-For");
    return out;
}

std::optional<std::size_t> headEnd(std::string_view received) {
    std::size_t end = received.find("\r\n\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    return end + 4;
}

}  // namespace vimbrel::service
