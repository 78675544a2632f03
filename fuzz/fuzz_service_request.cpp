// A request as the bundled service's handler gets it: the request line split
// the way its HTTP server reads it (method up to the first space, version
// after the last, the target in between), then routing, the query, the name
// checks and the map parameters of the real location and map service (a tiny
// atlas, a one-record location database, a fake resolver). Properties: only
// the documented statuses come back; a location page's map lines are exactly
// what the tool turns into map requests, and the service accepts them.
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "lookup/location_query.h"
#include "platform/failure.h"
#include "service/location_service.h"
#include "service/map_request.h"

namespace {

using namespace vimbrel;

// A MaxMind DB of one IPv4 tree node: addresses below 128.0.0.0 lead to one
// record in the flat layout (city, latitude, longitude), the others to none.
std::string tinyMmdb() {
    std::string b("\x00\x00\x11\x00\x00\x01", 6);  // left: data offset 0 (1 node + 16 + 0); right: nothing
    b += std::string(16, '\0');
    const auto key = [&](const std::string& k) { b += static_cast<char>(0x40 | k.size()), b += k; };
    const auto real = [&](double v) {
        b += '\x68';
        const auto bits = std::bit_cast<std::uint64_t>(v);
        for (int i = 7; i >= 0; --i) b += static_cast<char>(bits >> (8 * i));
    };
    b += '\xE3';
    key("city"), key("Mountain View");  // a string is written like a key
    key("latitude"), real(37.422);
    key("longitude"), real(-122.085);
    b += "\xAB\xCD\xEFMaxMind.com";
    b += '\xE9';  // nine entries
    key("languages"), b += std::string("\x00\x04", 2);  // an empty array
    key("description"), b += '\xE0';                    // an empty map
    key("node_count"), b += "\xC1\x01";
    key("record_size"), b += "\xA1\x18";
    key("ip_version"), b += "\xA1\x04";
    key("database_type"), key("Fuzz-City");
    key("binary_format_major_version"), b += "\xA1\x02";
    key("binary_format_minor_version"), b += '\xA0';
    key("build_epoch"), b += std::string("\x04\x02\x65\x53\xF1\x00", 6);
    return b;
}

const char* kAtlas = R"({"type":"Topology","arcs":[[[0,0],[20,0],[20,20],[0,20],[0,0]]],
 "objects":{"countries":{"type":"GeometryCollection","geometries":[{"type":"Polygon","arcs":[[0]]}]}}})";

service::LocationService* locationService = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vimbrel-fuzz-service-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "tiny.mmdb", std::ios::binary) << tinyMmdb();
    std::ofstream(dir / "atlas.json", std::ios::binary) << kAtlas;

    service::ServiceOptions options;
    options.databases = {(dir / "tiny.mmdb").string()};
    options.atlas = (dir / "atlas.json").string();
    options.resolver = [](const std::string& name) {
        service::Resolution r;
        if (name == "example.com")
            r.addresses = {*service::parseIpLiteral("8.8.8.8"), *service::parseIpLiteral("200.1.1.1"),
                           *service::parseIpLiteral("10.0.0.1"), *service::parseIpLiteral("2001:4860::1")};
        else
            r.error = "no such host";
        return r;
    };
    try {
        locationService = new service::LocationService(options);  // lives for the whole run
    } catch (const Failure& e) {
        fuzz::broken("the service does not start", e.what());
    }
    std::filesystem::remove_all(dir);  // the atlas is read and the database mapped by now
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string head(reinterpret_cast<const char*>(data), size);
    const std::string line = head.substr(0, head.find("\r\n"));
    const std::size_t first = line.find(' '), last = line.rfind(' ');
    if (first == std::string::npos || first == 0 || last == first) return 0;  // the server answers 400 itself
    service::HttpRequest request;
    request.method = line.substr(0, first);
    request.target = line.substr(first + 1, last - first - 1);
    request.version = line.substr(last + 1) == "HTTP/1.0" ? 10 : 11;
    request.peer = "127.0.0.1:1";

    service::HttpResponse response;
    try {
        response = locationService->handle(request);
    } catch (const std::exception& e) {
        fuzz::broken("the handler threw instead of answering", e.what());
    }
    const int s = response.status;
    fuzz::require(s == 200 || s == 400 || s == 404 || s == 405, "unexpected status", std::to_string(s));
    fuzz::require(!response.body.empty() && !response.contentType.empty(), "answer without body or type");
    if (response.contentType == "image/gif")
        fuzz::require(s == 200 && response.body.rfind("GIF87a", 0) == 0, "a map that is no GIF");

    // Lines of a location page that hold the map base are the tool's map links.
    const std::string base = locationService->mapBase();
    if (response.contentType.rfind("text/html", 0) != 0) return 0;
    std::size_t at = 0;
    while (at < response.body.size()) {
        std::size_t end = response.body.find('\n', at);
        if (end == std::string::npos) end = response.body.size();
        const std::string pageLine = response.body.substr(at, end - at);
        at = end + 1;
        if (pageLine.find(base) == std::string::npos) continue;
        const std::string link = buildMapLink(base, pageLine);
        fuzz::require(link.rfind(mapLinkPrefix(base) + "mark=", 0) == 0, "map line without a mark", fuzz::shown(pageLine));
        const std::string segments = link.substr(base.size() + 4) + kMapSuffix;  // after "<base>map/"
        try {
            const service::MapRequest map = service::parseMapRequest(segments);
            fuzz::require(map.marks.size() == 1, "map line with other than one mark", fuzz::shown(pageLine));
        } catch (const Failure& e) {
            fuzz::broken("the service refuses the map link it offered", fuzz::shown(link) + ": " + e.what());
        }
    }
    return 0;
}
