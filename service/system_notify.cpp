#include "service/system_notify.h"

#include <systemd/sd-daemon.h>

#include <ctime>

namespace vimbrel::service {

namespace {

// One line of a status text, as the protocol separates fields by line feeds.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

}  // namespace

void notifyReady(const std::string& status) {
    sd_notify(0, ("READY=1\nSTATUS=" + oneLine(status)).c_str());
}

void notifyReloading() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long long usec = static_cast<unsigned long long>(now.tv_sec) * 1000000ULL +
                              static_cast<unsigned long long>(now.tv_nsec) / 1000ULL;
    sd_notify(0, ("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec)).c_str());
}

void notifyStopping() {
    sd_notify(0, "STOPPING=1");
}

}  // namespace vimbrel::service
