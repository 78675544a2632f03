#pragma once

#include <cstdint>
#include <string>

#include "platform_system/sockets.h"

namespace vimbrel::bench {

// The exchange the plain way, the baseline for Get on each system: blocking
// socket calls to address:port, no waits, no lock, the whole answer read, the
// body written to `file` (open truncating, write, close) or, without one,
// dropped. False on any error.
bool plainExchange(in_addr address, std::uint16_t port, const std::string& request, const std::string* file);

}  // namespace vimbrel::bench
