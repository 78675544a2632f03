#pragma once

#include <functional>

#include "lookup/location_query.h"

namespace vimbrel {

class TMainForm;

// What differs between the tool and builds of it that tests drive. The tool
// itself passes none: the compiled-in services and the executable's folder.
struct StartupHooks {
    std::function<LookupConfig()> config;         // instead of builtInLookupConfig()
    std::function<void(TMainForm&)> windowShown;  // right before the message loop
};

// Start-up: common controls, main window, message loop until the window
// closes. A failure escaping them goes to the error display. Always 0.
int runApplication(int showCommand, const StartupHooks& hooks = {});

}  // namespace vimbrel
