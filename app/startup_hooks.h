#pragma once

#include <functional>

#include "lookup/location_query.h"

namespace vimbrel {

class TMainForm;  // the window of the system's face (app/ or app/win32/)

// What differs between the tool and builds of it that tests drive. The tool
// itself passes none: the compiled-in services and the executable's folder.
struct StartupHooks {
    std::function<LookupConfig()> config;         // instead of builtInLookupConfig()
    std::function<void(TMainForm&)> windowShown;  // right before the message loop
};

}  // namespace vimbrel
