/*
 * Works out which npm registry this machine's npm configuration names. machineNpmSettings gathers
 * the registry from the environment, plus the paths of the user npmrc and the global npmrc, in
 * that order. configuredRegistry returns the environment value if there is one. Otherwise it reads
 * each file in turn and returns the first registry that registryInNpmrc finds.
 */
#include "service/update/npm_config.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vimbrel::service::update {

namespace {

std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// npm takes its settings from the environment in either case.
std::string npmSetting(const std::string& name) {
    // The lowercase name is tried first, and the uppercase one only when it is unset or empty:
    // "registry" is looked up as npm_config_registry, then NPM_CONFIG_REGISTRY.
    std::string v = environment(("npm_config_" + name).c_str());
    if (v.empty()) {
        std::string upper = "NPM_CONFIG_" + name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        v = environment(upper.c_str());
    }
    return v;
}

std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

NpmSettings machineNpmSettings() {
    NpmSettings s;
    s.environmentRegistry = npmSetting("registry");
    std::string user = npmSetting("userconfig");
    // With neither a userconfig setting nor HOME, no user file is listed.
    if (user.empty() && !environment("HOME").empty()) user = environment("HOME") + "/.npmrc";
    if (!user.empty()) s.npmrcFiles.push_back(user);
    std::string global = npmSetting("globalconfig");
    // A global file is always listed, so the list has one or two paths.
    s.npmrcFiles.push_back(global.empty() ? "/etc/npmrc" : global);
    return s;
}

std::optional<std::string> registryInNpmrc(std::string_view text) {
    std::optional<std::string> found;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Trimming '\r' lets files with CRLF line ends parse.
        std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        const std::size_t eq = line.find('=');
        // The key is compared after trimming, so "registry = x" matches but "@scope:registry=x"
        // does not.
        if (eq == std::string_view::npos || trimmed(line.substr(0, eq)) != "registry") continue;
        std::string_view value = trimmed(line.substr(eq + 1));
        // Quotes go only when both ends match: 'x' gives x, while "x' is kept as written.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // Later lines win, and an empty value leaves an earlier one standing:
        // "registry=a\nregistry=b" gives b.
        if (!value.empty()) found = std::string(value);
    }
    return found;
}

std::string configuredRegistry(const NpmSettings& settings) {
    if (!settings.environmentRegistry.empty()) return settings.environmentRegistry;
    for (const std::string& path : settings.npmrcFiles) {
        std::ifstream in(path, std::ios::binary);
        // A missing or unreadable file is skipped.
        if (!in) continue;
        std::ostringstream text;
        text << in.rdbuf();
        if (auto r = registryInNpmrc(text.str())) return *r;
    }
    return {};
}

}  // namespace vimbrel::service::update
