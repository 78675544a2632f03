// Reading a response head as the HTTP client gets it, in chunks. Input: one
// byte that sets the chunk sizes, then the bytes as a server sends them.
// Whatever the chunking, the outcome must be the one a plain reading of the
// rules gives: the status is the status line's second space-separated field
// (0 when missing or not a number, huge numbers held at 10^9), the head ends
// at the first empty line after it (LF or CR LF), and the bytes after that
// are the body's start, none lost and none added. The announced body length
// must not depend on the chunking either.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/failure.h"
#include "platform/http_head.h"

namespace {

struct Head {
    int status = 0;
    std::string rest;
};

int expectedStatus(std::string_view line) {
    std::size_t i = 0;
    const auto skipSpaces = [&] {
        while (i < line.size() && line[i] == ' ') ++i;
    };
    skipSpaces();
    while (i < line.size() && line[i] != ' ') ++i;  // the first field
    skipSpaces();
    if (i == line.size()) return 0;
    long long value = 0;
    for (; i < line.size() && line[i] != ' '; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        value = std::min(value * 10 + (line[i] - '0'), 1000000000LL);
    }
    return static_cast<int>(value);
}

// Nothing when the head does not end within the bytes.
std::optional<Head> expectedHead(const std::string& bytes) {
    std::size_t lineStart = 0;
    bool first = true;
    Head head;
    for (;;) {
        const std::size_t lf = bytes.find('\n', lineStart);
        if (lf == std::string::npos) return std::nullopt;
        std::string_view line(bytes.data() + lineStart, lf - lineStart);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lineStart = lf + 1;
        if (first) {
            head.status = expectedStatus(line);
            first = false;
        } else if (line.empty()) {
            head.rest = bytes.substr(lineStart);
            return head;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vimbrel;
    fuzz::Bytes in(data, size);
    std::uint32_t chunkState = in.byte() * 2654435761u + 1;
    const std::string bytes = in.rest();
    // Inputs stay far below the head bounds, so no outcome here is a Failure.
    const std::optional<Head> expected = expectedHead(bytes);

    HeadReader reader;
    bool complete = false;
    std::size_t fed = 0;
    try {
        while (!complete && fed < bytes.size()) {
            chunkState = chunkState * 1103515245u + 12345u;
            const std::size_t chunk = std::min<std::size_t>(bytes.size() - fed, 1 + (chunkState >> 16) % 17);
            complete = reader.feed(bytes.data() + fed, chunk);
            fed += chunk;
        }
    } catch (const Failure& e) {
        fuzz::broken("a short head failed", e.what());
    }

    fuzz::require(complete == expected.has_value(), "head end found differently", fuzz::shown(bytes));
    if (!complete) return 0;
    fuzz::require(reader.status() == expected->status, "status differs from the status line's second field",
                  std::to_string(reader.status()) + " vs " + std::to_string(expected->status));
    HeadReader whole;
    const bool wholeComplete = whole.feed(bytes.data(), bytes.size());
    fuzz::require(wholeComplete && whole.status() == reader.status() && whole.bodyLength() == reader.bodyLength(),
                  "the head reads differently when it comes in one piece", fuzz::shown(bytes));
    if (reader.bodyLength()) {
        const int s = reader.status();
        fuzz::require(s / 100 != 1 && s != 204 && s != 304, "a body length for a status that has no body");
    }
    // What the client writes to the Body file: rest() and every byte after the chunk that ended the head.
    const std::string body = reader.rest() + bytes.substr(fed);
    fuzz::require(body == expected->rest, "body start lost or changed", fuzz::shown(body) + " vs " + fuzz::shown(expected->rest));
    return 0;
}
