#pragma once

#include <string>
#include <vector>

#include "service/update/npm_config.h"
#include "service/update/updater.h"

namespace vimbrel::service::update {

struct UpdateFlags {
    UpdateOptions options;
    bool rollback = false;
    bool help = false;
    bool version = false;
};

// "--flag value" and "--flag=value". The registry is --registry's, or empty
// for the one this machine's npm settings name (configuredRegistry).
// Throws Failure on an unknown flag or a bad value.
UpdateFlags parseUpdateFlags(const std::vector<std::string>& args, const std::string& defaultDataDir);

// Throws Failure when `registry` is no http(s) address.
void checkRegistry(const std::string& registry);

// `given` (--registry's), else the one `settings` name; throws Failure when
// there is none, or it is no http(s) address.
std::string registryToAsk(const std::string& given, const NpmSettings& settings);

std::string updateUsage(const std::string& defaultDataDir);

}  // namespace vimbrel::service::update
