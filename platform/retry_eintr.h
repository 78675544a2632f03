#pragma once

#include <cerrno>

namespace vimbrel {

// Runs a system call again for as long as a signal interrupts it (-1 with
// EINTR); returns its first other result, with errno as the call left it.
// Never wrap close(2) in it: on Linux the descriptor is gone even after EINTR.
template <class Call>
auto retryOnEintr(Call call) {
    for (;;) {
        auto rc = call();
        if (!(rc == -1 && errno == EINTR)) return rc;
    }
}

}  // namespace vimbrel
