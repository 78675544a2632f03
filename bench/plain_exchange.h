#pragma once

#include <cstdint>
#include <string>

namespace vimbrel::bench {

// The exchange the plain way, the baseline for Get on each system: blocking
// socket calls to 127.0.0.1:port, no waits, the whole answer read, the body
// written to `file` (open truncating, write, close). False on any error.
bool plainExchange(std::uint16_t port, const std::string& request, const std::string& file);

}  // namespace vimbrel::bench
