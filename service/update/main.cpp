// vimbrel-service-update: renews the service's location databases from the npm registry.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "service/update/update_flags.h"
#include "service/update/updater.h"

#ifndef VIMBREL_DEFAULT_UPDATE_DIR
#error "VIMBREL_DEFAULT_UPDATE_DIR must name the service's updatable data folder"
#endif
#ifndef VIMBREL_VERSION
#error "VIMBREL_VERSION must be the project's version"
#endif

using namespace vimbrel;
using namespace vimbrel::service::update;

namespace {

// What is said is one line, whatever a library put into the reason.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

}  // namespace

// Exit codes: 2 for unusable flags, with the usage text on stderr; 0 for help, version or success;
// 1 when the update or rollback throws.
int main(int argc, char** argv) {
    UpdateFlags flags;
    try {
        // argv[0], the program name, is left out of the flags.
        flags = parseUpdateFlags(std::vector<std::string>(argv + 1, argv + argc), VIMBREL_DEFAULT_UPDATE_DIR);
    } catch (const Failure& e) {
        std::fprintf(stderr, "vimbrel-service-update: %s\n%s", e.what(), updateUsage(VIMBREL_DEFAULT_UPDATE_DIR).c_str());
        return 2;
    }
    if (flags.help) {
        std::fputs(updateUsage(VIMBREL_DEFAULT_UPDATE_DIR).c_str(), stdout);
        return 0;
    }
    if (flags.version) {
        std::puts("vimbrel-service-update " VIMBREL_VERSION);
        return 0;
    }
    try {
        // Only an update asks a registry, so a rollback leaves the registry flag as it was and
        // never reads npm settings.
        if (!flags.rollback) flags.options.registry = registryToAsk(flags.options.registry, machineNpmSettings());
        // The success line is the text the update or rollback returns.
        std::string done = flags.rollback ? rollBackData(flags.options) : updateData(flags.options);
        std::printf("vimbrel-service-update: %s\n", done.c_str());
        return 0;
    } catch (const Failure& e) {
        std::fprintf(stderr, "vimbrel-service-update: refused, the data in use is unchanged: %s\n", oneLine(e.what()).c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vimbrel-service-update: refused, the data in use is unchanged: %s\n", oneLine(e.what()).c_str());
        return 1;
    }
}
