#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "service/http_server.h"
#include "service/location_service.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {

// A TopoJSON world small enough to reason about, pixel by pixel:
//   countries A (lon 0..20, lat 0..20) and B (lon 20..40, lat 0..20), sharing
//   the border at lon 20; island C (lon 170..-170, lat -10..-20) across the
//   antimeridian, written with the jumps world-atlas uses there; cap D, a ring
//   round the south pole closed by a jump along lat -80 as in world-atlas.
std::string tinyAtlasJson();

// Small location databases, written into a folder:
//   flat-v4.mmdb   (ip-location-db layout, IPv4 tree)
//       8.8.8.0/24 Mountain View, California, US, 37.422, -122.085
//       1.1.1.0/24 Sydney, New South Wales, AU, -33.8688, 151.209
//       9.9.9.9    Zurich, no coordinates
//   flat-v6.mmdb   (ip-location-db layout, IPv6 tree)
//       2001:4860::/32 Montreal, Quebec, CA, 45.5019, -73.5674
//   nested.mmdb    (GeoLite2 layout, IPv6 tree with IPv4 under ::/96)
//       8.8.4.0/24 and 2400:cb00::/32 Tokyo, Tokyo, JP Japan, 35.6895, 139.6917
struct FixtureData {
    explicit FixtureData(const TempDir& dir);
    std::filesystem::path flatV4, flatV6, nested, atlas;
};

// A fake resolver: names to addresses; any other name has no such host.
service::Resolver fakeResolver(std::map<std::string, std::vector<std::string>> names);

// A LocationService behind an HttpServer on 127.0.0.1 with an ephemeral port.
class RunningService {
public:
    explicit RunningService(service::ServiceOptions options, service::ServerLimits limits = testLimits());
    ~RunningService();

    static service::ServerLimits testLimits();

    std::uint16_t port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    service::LocationService& service() { return *service_; }
    service::HttpServer& server() { return *server_; }
    std::vector<std::string> logLines() const;

private:
    std::unique_ptr<service::LocationService> service_;
    std::unique_ptr<service::HttpServer> server_;
    std::uint16_t port_ = 0;
    mutable std::mutex logMutex_;
    std::vector<std::string> log_;
};

// A plain TCP client for talking HTTP by hand; `from` is the address it
// comes from (any of 127.0.0.0/8 stands for another client), empty: 127.0.0.1.
UniqueFd connectLoopback(std::uint16_t port, const std::string& from = "");
std::uint16_t localPort(int fd);
void sendAll(int fd, const std::string& bytes);
// Reads until the peer closes; throws when that takes longer than `limit`.
std::string readUntilClosed(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10));
// Reads one response with a Content-Length body (for kept-alive connections);
// bytes past it stay in `pending` for the next call.
std::string readOneResponse(int fd, std::string& pending, std::chrono::milliseconds limit = std::chrono::seconds(10));
// Connect, send, read until the server closes.
std::string httpExchange(std::uint16_t port, const std::string& request, const std::string& from = "");

// The request the tool's HTTP client sends for a path (HTTP/1.0, Host without port).
std::string toolRequest(const std::string& path);

// Holds whoever passes it until it is opened, and counts them.
class Gate {
public:
    void pass() {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    // True once `n` have come to the gate (a watchdog of 60 s guards a hang).
    bool waitUntilEntered(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return entered_ >= n; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool open_ = false;
};

// The value of a field of an answer's head (its name in any case); empty when absent.
std::string fieldOf(const std::string& head, const std::string& name);

struct Answer {
    int status = 0;
    std::string head;
    std::string body;
};
Answer splitAnswer(const std::string& raw);

}  // namespace vimbrel::test
