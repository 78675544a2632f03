#pragma once

#include <string>
#include <vector>

#include "service/update/updater.h"

namespace vimbrel::service::update {

struct UpdateFlags {
    UpdateOptions options;
    bool rollback = false;
    bool help = false;
    bool version = false;
};

// "--flag value" and "--flag=value"; the registry from --registry, else
// npm's own npm_config_registry variable, else the public registry.
// Throws Failure on an unknown flag or a bad value.
UpdateFlags parseUpdateFlags(const std::vector<std::string>& args, const std::string& defaultDataDir,
                             const char* registryFromEnvironment);

std::string updateUsage(const std::string& defaultDataDir);

}  // namespace vimbrel::service::update
