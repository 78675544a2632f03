#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace vimbrel::test {

// A program from the system run as a peer of a test: started with its
// standard output and error in a log file, stopped with SIGTERM (SIGKILL when
// it does not go within `stopLimit`) and reaped when the object goes.
class PeerProcess {
public:
    PeerProcess(std::vector<std::string> argv, std::filesystem::path log);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    pid_t pid() const { return pid_; }
    const std::filesystem::path& log() const { return log_; }
    bool running();  // false once it has exited
    void stop();     // SIGTERM, then waits for it to go

    // Waits until the listening socket on 127.0.0.1:`port` is this process's
    // own (not another program's that took the port first). False when the
    // process exits first; throws after `limit`, a watchdog.
    bool waitListening(std::uint16_t port, std::chrono::seconds limit = std::chrono::seconds(60));
    // Waits until the log holds a match of `pattern`; its first group, or
    // nothing when the process exits first. Throws after `limit`.
    std::optional<std::string> waitLog(const std::regex& pattern, std::chrono::seconds limit = std::chrono::seconds(60));

private:
    pid_t pid_ = -1;
    std::filesystem::path log_;
    std::optional<int> exitStatus_;
};

// A port on 127.0.0.1 that nothing listens on now (bound once, then let go).
std::uint16_t unusedLoopbackPort();

// True when the program can be started from PATH or the system's sbin folders.
std::optional<std::filesystem::path> systemProgram(const std::string& name);

}  // namespace vimbrel::test
