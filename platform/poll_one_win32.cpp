/*
 * Waits on one socket through WSAPoll, casting the int handle back to a SOCKET.
 */
#include "poll_one.h"

#include <winsock2.h>

namespace vimbrel {

int pollOne(int fd, short events, int timeoutMs) {
    WSAPOLLFD p{static_cast<SOCKET>(fd), events, 0};
    return ::WSAPoll(&p, 1, timeoutMs);
}

}  // namespace vimbrel
