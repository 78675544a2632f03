/*
 * Waits on one descriptor with poll, restarting after a signal with the full timeout again each
 * time.
 */
#include "poll_one.h"

#include <poll.h>

#include "retry_eintr.h"

namespace vimbrel {

int pollOne(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    // Each restart passes the same timeoutMs, so a wait that signals keep interrupting can last
    // longer than the timeout in all.
    return retryOnEintr([&] { return ::poll(&p, 1, timeoutMs); });
}

}  // namespace vimbrel
