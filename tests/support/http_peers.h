#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {

// A program from Debian that speaks HTTP, started by a test on 127.0.0.1 on
// a port of its own, with a configuration of ours written into a folder of
// its own (no system configuration read or touched, no system service
// involved), and stopped when the object goes.
class LoopbackPeer {
public:
    virtual ~LoopbackPeer() = default;
    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    const TempDir& dir() const { return dir_; }
    void stop() { process_->stop(); }
    // Every log the program wrote, for a failure's message.
    std::string logs() const;

protected:
    LoopbackPeer();
    // Writes the configuration for a port and returns the command line, as
    // `configure` says, until the program listens: a port picked now may be
    // taken by someone else before the program binds it.
    void start(const std::function<std::vector<std::string>(std::uint16_t port)>& configure);

private:
    TempDir dir_;
    std::unique_ptr<PeerProcess> process_;
    std::uint16_t port_ = 0;
};

// The HTTP proxies the tool is tried behind.
enum class ProxyKind { Squid, Tinyproxy, Privoxy };
std::string proxyName(ProxyKind kind);
// The proxy's program, when it is installed.
std::optional<std::filesystem::path> proxyProgram(ProxyKind kind);

class HttpProxy : public LoopbackPeer {
public:
    explicit HttpProxy(ProxyKind kind);
};

// nginx serving the files under root() as they are: text/html by default,
// image/gif for ".gif", and the file "404.htm" as the page of every 404.
class NginxOrigin : public LoopbackPeer {
public:
    NginxOrigin();
    std::filesystem::path root() const { return dir().file("www"); }
    // Writes a file under root(), with the folders it needs.
    void serve(const std::string& path, const std::string& bytes) const;
};

std::optional<std::filesystem::path> nginxProgram();

}  // namespace vimbrel::test
