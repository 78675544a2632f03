#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vimbrel::service::update {

// Where this machine's npm settings are, in the order npm itself reads them:
// the environment, then the user's npmrc, then the global one. The registry
// the updater asks is the one they name: the repository names none.
struct NpmSettings {
    std::string environmentRegistry;      // npm_config_registry, or NPM_CONFIG_REGISTRY
    std::vector<std::string> npmrcFiles;  // npm_config_userconfig or ~/.npmrc; npm_config_globalconfig or /etc/npmrc
};

NpmSettings machineNpmSettings();

// The value of the last "registry = ..." line of an npmrc's text (npm's ini:
// ';' and '#' begin comments, the value may be quoted); none without one.
std::optional<std::string> registryInNpmrc(std::string_view text);

// The registry the settings name, the first place that names one winning;
// empty when none does. A file that cannot be read names none.
std::string configuredRegistry(const NpmSettings& settings);

}  // namespace vimbrel::service::update
