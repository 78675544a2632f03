#pragma once

#include <string>

namespace vimbrel {

// Makes the system's sockets ready for this process, once, before the first
// one (Windows Sockets 2.2 must be started; elsewhere there is nothing to do).
// Throws Failure when they cannot be.
void startNetworking();

// "<code>:<description>" for a socket error code (errno, or a Windows Sockets
// error), the description from the system's own texts.
std::string socketErrorText(int code);

}  // namespace vimbrel
