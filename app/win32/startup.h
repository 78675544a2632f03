#pragma once

#include "app/startup_hooks.h"

namespace vimbrel {

// Start-up: common controls, main window, message loop until the window
// closes. A failure escaping them goes to the error display. Always 0.
int runApplication(int showCommand, const StartupHooks& hooks = {});

}  // namespace vimbrel
