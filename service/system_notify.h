#pragma once

#include <string>

namespace vimbrel::service {

// Tells systemd how the service stands (sd_notify), for a unit of
// Type=notify or notify-reload. Does nothing when not started by such a unit
// (NOTIFY_SOCKET unset), and a failure to tell is not the service's failure.
void notifyReady(const std::string& status);
void notifyReloading();  // with the monotonic time, as notify-reload wants it
void notifyStopping();

}  // namespace vimbrel::service
