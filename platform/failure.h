#pragma once

#include <stdexcept>
#include <string>

namespace vimbrel {

// The one failure type of the system: its text is exactly what the user is shown.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace vimbrel
