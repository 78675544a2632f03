#include "network_session.h"

#include <cstring>

namespace vimbrel {

// POSIX sockets need no process-wide setup, so nothing happens here.
void startNetworking() {}

std::string socketErrorText(int code) { return std::to_string(code) + ":" + std::strerror(code); }

}  // namespace vimbrel
