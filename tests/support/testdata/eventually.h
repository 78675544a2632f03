#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vimbrel::test {

// Waits until `reached` holds, asking again every 10 ms: for a state of
// another thread or process that no event of the test announces. The limit
// is a watchdog against a hang, never a time the test relies on; false when
// it ran out.
inline bool eventually(const std::function<bool()>& reached,
                       std::chrono::steady_clock::duration watchdog = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + watchdog;
    while (!reached()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace vimbrel::test
