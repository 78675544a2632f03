#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace vimbrel {

// The one failure type of the system: its text is exactly what the user is shown.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs `step` and drops whatever failure leaves it, without a word: the scan
// of a lookup and a map's arrival end that way. It catches std::exception (a
// Failure, and what the standard library throws, such as bad_alloc), so that
// Cancelled, which is none (platform/event_wait.h), passes on up: a host going
// away is no failure of the step, and the host must see it to end its command.
template <class Step>
void ignoringFailures(Step&& step) {
    try {
        step();
    } catch (const std::exception&) {
    }
}

}  // namespace vimbrel
