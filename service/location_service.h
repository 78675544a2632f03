#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/atlas.h"
#include "service/base_map_cache.h"
#include "service/http_message.h"
#include "service/ip_address.h"
#include "service/location_db.h"
#include "service/location_page.h"
#include "service/map_answer_cache.h"
#include "service/map_render.h"
#include "service/map_request.h"
#include "service/service_metrics.h"

namespace vimbrel::service {

struct ServiceOptions {
    std::vector<std::string> databases;  // tried in this order for each address
    // When set, asked for the databases again at each reopen (the folder they come from may change).
    std::function<std::vector<std::string>()> chooseDatabases;
    std::string databaseCopyDir;  // the copies shared by the instances on the host; empty: a copy each
    std::string atlas;                   // TopoJSON with "countries" and/or "land"
    std::string publicHost = "127.0.0.1:8053";  // host[:port] that map links on the pages name
    Resolver resolver;                   // empty: the system resolver, bounded by resolveTimeout
    std::chrono::milliseconds resolveTimeout{3000};
    std::size_t maxAddresses = 16;       // per name
    std::size_t baseMapCache = 16;       // base maps kept, one per centre and style
    std::size_t mapAnswerCache = 256;    // encoded maps kept, the least recently asked for dropped first (0: none)
};

// The location and map service behind the HTTP server:
//   GET /cgi-bin/ip2ll?name=HOST   the location page (400 without name)
//   GET /json?name=HOST            the same as JSON, errors too, for any origin;
//                                  without a name, for the caller's own address
//   GET /map/<segments>            a 512 x 256 GIF (400 for bad segments), to be
//                                  kept a day and revalidated (ETag, Last-Modified, 304)
//   GET /healthz                   200 "ok" once the data is loaded, 503 while stopping
//   GET /metrics                   counts and times in the Prometheus text format
//   GET /                          a short page on how to use it
// anything else is 404; methods other than GET and HEAD get 405.
//
// Each request is routed once, by one table of paths, to what answering it
// takes. Most answers are known at once: the page for an address, a kept map,
// a map of a few marks on a base map drawn already, the index and error
// answers. Two kinds are work for a worker: a name for the resolver, and any
// other map (which may also wait for another request's drawing).
class LocationService {
public:
    explicit LocationService(ServiceOptions options);  // opens the data; throws Failure naming what is wrong

    // Never blocks: for the server's I/O threads.
    Routed route(const HttpRequest& request);
    // Routed and worked at once: the whole answer, which may take resolving,
    // drawing, encoding or waiting.
    HttpResponse handle(const HttpRequest& request);

    // Serves behind `server`: routes its requests, counts them and reads its
    // connection counts for /metrics, and its stopping for /healthz. Before
    // the server starts; the service must outlive the server's use of it.
    void attach(SiteServer& server);

    // What a request target asks for, as the metrics tell them apart.
    static Endpoint endpointOf(const std::string& target);
    const RequestMetrics& requestMetrics() const { return requests_; }

    // The answer to a request the server refused before routing it, when
    // it was for /json (JSON with its CORS field); otherwise nothing.
    std::optional<HttpResponse> refusal(int status, const std::string& why, const std::string& target) const;

    // Opens the databases again and swaps them in at once; requests already
    // running finish with the old ones. On failure throws and keeps the old.
    // Either way counted for /metrics.
    void reopenDatabases();

    std::string mapBase() const { return "http://" + options_.publicHost + "/"; }
    // Only before the server starts: the host is read without a lock.
    void setPublicHost(std::string host) { options_.publicHost = std::move(host); }

private:
    struct Target;
    struct Route;
    static const Route* routeOf(std::string_view path);

    Routed routePage(const HttpRequest& request, const Target& target);
    Routed routeJson(const HttpRequest& request, const Target& target);
    Routed routeLocation(const HttpRequest& request, const Target& target, bool json);
    Routed routeMap(const HttpRequest& request, const Target& target);
    Routed routeIndex(const HttpRequest& request, const Target& target);
    Routed routeHealth(const HttpRequest& request, const Target& target);
    Routed routeMetrics(const HttpRequest& request, const Target& target);
    HttpResponse mapAnswer(int status, std::string gif, const std::string& etag) const;
    std::string mapTag(const std::string& path) const;

    HttpResponse pageAnswer(const LocationReport& report, bool json) const;
    LocationReport located(const std::string& name, std::vector<IpAddress> addresses, std::string problem) const;
    LocationReport resolved(const std::string& name) const;
    std::shared_ptr<const std::string> drawMap(MapAnswerKey key, std::shared_ptr<const BandedImage> base = nullptr);
    std::shared_ptr<const LocationDbSet> currentDatabases() const;
    HttpResponse healthAnswer() const;
    HttpResponse metricsAnswer() const;

    ServiceOptions options_;
    Atlas atlas_;
    // What a map's validators are made of: the version that draws it, the
    // atlas's content and its modification time.
    std::string mapTagSeed_;
    std::time_t mapsModified_ = 0;

    // A plain lock around the pointer: held only to copy or swap it.
    mutable std::mutex databasesMutex_;
    std::shared_ptr<const LocationDbSet> databases_;

    BaseMapCache baseMaps_;
    MapAnswerCache answers_;

    std::atomic<bool> ready_{false};  // the data is loaded
    std::atomic<std::uint64_t> reloadsOk_{0}, reloadsRefused_{0};
    std::atomic<double> lastGoodLoad_{0};  // seconds since 1970; the start counts as one
    RequestMetrics requests_;
    const SiteServer* server_ = nullptr;  // set by attach()
};

}  // namespace vimbrel::service
