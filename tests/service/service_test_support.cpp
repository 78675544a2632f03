/*
 * Sets up what the service tests run against and lets them talk to it by hand. FixtureData writes
 * three location databases with MmdbWriter, plus a small atlas. RunningService brings up a
 * LocationService on an HttpServer bound to a loopback ephemeral port. The socket helpers send raw
 * requests and read answers under a deadline. startProgram forks a program with its output
 * redirected, and splitAnswer and fieldOf pick the status, head, body and fields out of a raw
 * answer.
 */
#include "tests/service/service_test_support.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include "platform/http_client.h"
#include "platform/url.h"
#include "service/atlas.h"
#include "service/ip_address.h"
#include "service/map_render.h"
#include "tests/service/mmdb_writer.h"

namespace vimbrel::test {

// Coordinates are plain degrees with no transform. A negative arc index is TopoJSON's reversed arc
// ~i, so B's -1 walks arc 0 backwards along the border at lon 20.
std::string tinyAtlasJson() {
    return R"({"type":"Topology",
 "arcs":[
  [[20,0],[20,20]],
  [[20,20],[0,20],[0,0],[20,0]],
  [[20,0],[40,0],[40,20],[20,20]],
  [[0,0],[40,0],[40,20],[0,20],[0,0]],
  [[170,-10],[180,-10],[-180,-10],[-170,-10],[-170,-20],[-180,-20],[180,-20],[170,-20],[170,-10]],
  [[-180,-80],[-90,-70],[0,-75],[90,-70],[180,-80],[-180,-80]]
 ],
 "objects":{
  "countries":{"type":"GeometryCollection","geometries":[
   {"type":"Polygon","arcs":[[0,1]],"properties":{"name":"A"}},
   {"type":"Polygon","arcs":[[2,-1]],"properties":{"name":"B"}},
   {"type":"Polygon","arcs":[[4]],"properties":{"name":"C"}},
   {"type":"MultiPolygon","arcs":[[[5]]],"properties":{"name":"D"}}]},
  "land":{"type":"GeometryCollection","geometries":[
   {"type":"MultiPolygon","arcs":[[[3]],[[4]],[[5]]]}]}
 }})";
}

FixtureData::FixtureData(const TempDir& dir)
    : flatV4(dir.file("flat-v4.mmdb")),
      flatV6(dir.file("flat-v6.mmdb")),
      nested(dir.file("nested.mmdb")),
      atlas(dir.file("atlas.json")) {
    MmdbWriter v4(4, "city ipv4");
    v4.insert("8.8.8.0/24", flatCityRecord("Mountain View", "California", "US", 37.422f, -122.085f));
    v4.insert("1.1.1.0/24", flatCityRecord("Sydney", "New South Wales", "AU", -33.8688f, 151.209f));
    // An address without a prefix becomes a host route (/32), and its record carries no
    // coordinates.
    v4.insert("9.9.9.9", MmdbValue::Map{{"city", "Zurich"}, {"country_code", "CH"}});
    v4.write(flatV4);

    MmdbWriter v6(6, "city ipv6");
    v6.insert("2001:4860::/32", flatCityRecord("Montreal", "Quebec", "CA", 45.5019f, -73.5674f));
    v6.write(flatV6);

    MmdbWriter geo(6, "GeoLite2-City");
    geo.insert("8.8.4.0/24", nestedCityRecord("Tokyo", "Tokyo", "JP", "Japan", 35.6895, 139.6917));
    geo.insert("2400:cb00::/32", nestedCityRecord("Tokyo", "Tokyo", "JP", "Japan", 35.6895, 139.6917));
    geo.write(nested);

    writeFile(atlas, tinyAtlasJson());
}

service::IndexedImage baseMapOf(const std::filesystem::path& atlas, double centreLon, bool border) {
    return service::renderBaseMap(service::loadAtlas(atlas.string()), centreLon, border);
}

service::Resolver fakeResolver(std::map<std::string, std::vector<std::string>> names) {
    // The map is moved into the returned callable, which owns it. Each listed string is parsed as
    // an IP literal.
    return [names = std::move(names)](const std::string& name) {
        service::Resolution r;
        auto it = names.find(name);
        if (it == names.end()) {
            r.error = "no such host";
            return r;
        }
        for (const auto& a : it->second) r.addresses.push_back(*service::parseIpLiteral(a));
        return r;
    };
}

service::ServerLimits RunningService::testLimits() {
    service::ServerLimits l;
    l.headTimeout = std::chrono::milliseconds(1000);
    l.writeTimeout = std::chrono::milliseconds(2000);
    l.stopGrace = std::chrono::milliseconds(2000);
    l.workerThreads = 2;
    l.ioThreads = 2;  // so that the tests see connections served side by side
    return l;
}

// The order matters. Routes are attached before listening. Listening on port 0 yields the real
// port, which setPublicHost needs. start comes last, so no connection is served before the public
// host is set. The log callback runs on server threads, which is why log_ is guarded by logMutex_.
RunningService::RunningService(service::ServiceOptions options, service::ServerLimits limits) {
    service_ = std::make_unique<service::LocationService>(std::move(options));
    server_ = std::make_unique<service::HttpServer>(
        [this](const std::string& line) {
            std::lock_guard lock(logMutex_);
            log_.push_back(line);
        },
        limits);
    service_->attach(*server_);
    port_ = server_->listen("127.0.0.1", 0);
    service_->setPublicHost("127.0.0.1:" + std::to_string(port_));
    server_->start();
}

// Stopping in the body, before any member is destroyed, keeps server threads from logging into
// log_. Without it they could write to log_ after it is gone, since log_ is destroyed before
// server_.
RunningService::~RunningService() {
    server_->stop();
}

// Returns a copy, so callers can read it while the server goes on logging.
std::vector<std::string> RunningService::logLines() const {
    std::lock_guard lock(logMutex_);
    return log_;
}

// Only a route that yields an HttpResponse straight away is returned. Any other outcome gives
// nullopt.
std::optional<service::HttpResponse> answerAtOnce(service::LocationService& service,
                                                  const service::HttpRequest& request) {
    service::Routed routed = service.route(request);
    if (auto* answer = std::get_if<service::HttpResponse>(&routed)) return std::move(*answer);
    return std::nullopt;
}

TestSocket connectLoopback(std::uint16_t port, const std::string& from) {
    return TestSocket::connected(port, from);
}

// Loops over partial sends until every byte is out. kWouldBlock is retried; zero or a negative
// count throws.
void sendAll(TestSocket& socket, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        long n = socket.send(bytes.data() + done, bytes.size() - done);
        if (n == TestSocket::kWouldBlock) continue;  // interrupted
        if (n <= 0) throw std::runtime_error("send failed");
        done += static_cast<std::size_t>(n);
    }
}

namespace {

// Appends what arrives within the time left; false once the peer has closed.
bool readSome(TestSocket& socket, std::string& out, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remaining time is recomputed on every pass, so retries cannot outlast the deadline.
        // The -1 handle means only the socket is watched.
        if (left.count() <= 0 || waitEither(socket.handle(), POLLIN, -1, static_cast<int>(left.count())) == Woke::TimedOut)
            throw std::runtime_error("timed out waiting for the server");
        char buf[65536];
        long n = socket.receive(buf, sizeof buf);
        if (n == TestSocket::kWouldBlock) continue;  // interrupted
        if (n <= 0) return false;                      // closed, or reset
        out.append(buf, static_cast<std::size_t>(n));
        return true;
    }
}

}  // namespace

// One deadline covers all the reads, so a server that trickles bytes still times out after limit.
std::string readUntilClosed(TestSocket& socket, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string out;
    while (readSome(socket, out, deadline)) {
    }
    return out;
}

// A response without Content-Length counts as its head alone. For example, a head ending at offset
// 100 with Content-Length: 5 yields the first 109 bytes and leaves the rest in pending.
std::string readOneResponse(TestSocket& socket, std::string& pending, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::size_t end = pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::size_t length = 0;
            std::size_t at = pending.find("Content-Length: ");
            // The field name is matched exactly, including case and a single space, and only
            // inside the head.
            if (at != std::string::npos && at < end) length = std::stoul(pending.substr(at + 16));
            if (pending.size() >= end + 4 + length) {
                std::string one = pending.substr(0, end + 4 + length);
                pending.erase(0, one.size());
                return one;
            }
        }
        // If the peer closes first, everything pending is returned and pending is left empty.
        if (!readSome(socket, pending, deadline)) return std::exchange(pending, {});
    }
}

std::string httpExchange(std::uint16_t port, const std::string& request, const std::string& from) {
    TestSocket socket = connectLoopback(port, from);
    sendAll(socket, request);
    return readUntilClosed(socket);
}

pid_t startProgram(std::vector<std::string> argv, std::vector<std::string> environment, int out, int err,
                   const std::function<void()>& inChild) {
    // Made before the fork: the child only calls what is safe there.
    auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> out;
        for (auto& s : strings) out.push_back(s.data());
        out.push_back(nullptr);
        return out;
    };
    std::vector<char*> cargs = pointers(argv), cenv = pointers(environment);
    // In the child, stdout and stderr are redirected, the hook runs, and execve replaces the
    // process. execve does no PATH search, so argv[0] must be a path; 127 is the exit status if
    // exec fails. The parent gets the pid, or -1 if fork failed.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (inChild) inChild();
        ::execve(cargs[0], cargs.data(), cenv.data());
        ::_exit(127);
    }
    return pid;
}

std::string toolRequest(const std::string& path) {
    return buildRequest("http://127.0.0.1" + path, UrlParts{"127.0.0.1", kDefaultHttpPort, path}, false);
}

// The head stops before the blank line; with no blank line the whole input is head and the body
// stays empty. The status is the number after the first space, e.g. 200 for "HTTP/1.1 200 OK", or
// 0 if there is no space.
Answer splitAnswer(const std::string& raw) {
    Answer a;
    std::size_t end = raw.find("\r\n\r\n");
    a.head = raw.substr(0, end);
    if (end != std::string::npos) a.body = raw.substr(end + 4);
    std::size_t sp = raw.find(' ');
    if (sp != std::string::npos) a.status = std::atoi(raw.c_str() + sp + 1);
    return a;
}

std::string fieldOf(const std::string& head, const std::string& name) {
    // Starts after the first CRLF, so the status line is skipped. A line matches only when its
    // colon sits right after a case-insensitive copy of name. The value starts at its first
    // non-space character, so "content-length:  5" gives "5".
    for (std::size_t start = head.find("\r\n"); start != std::string::npos;) {
        std::size_t end = head.find("\r\n", start + 2);
        std::string line = head.substr(start + 2, end == std::string::npos ? std::string::npos : end - start - 2);
        std::size_t colon = line.find(':');
        if (colon == name.size() &&
            std::equal(name.begin(), name.end(), line.begin(),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                   std::tolower(static_cast<unsigned char>(b)); }))
            return line.substr(line.find_first_not_of(' ', colon + 1));
        start = end;
    }
    return {};
}

}  // namespace vimbrel::test
