/*
 * Makes the wake signal an eventfd: each raise adds one to its counter, and a counter above zero
 * keeps the descriptor readable.
 */
#include "wake_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "failure.h"
#include "network_session.h"

namespace vimbrel {

WakeSignal::WakeSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw Failure(socketErrorText(errno));
}

WakeSignal::~WakeSignal() { ::close(fd_); }

void WakeSignal::raise() {
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(fd_, &one, sizeof one);  // cannot fail short of a counter overflow
    (void)ignored;
}

}  // namespace vimbrel
