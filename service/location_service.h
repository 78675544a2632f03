#pragma once

#include <chrono>
#include <cstddef>
#include <future>
#include <map>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "service/atlas.h"
#include "service/http_server.h"
#include "service/ip_address.h"
#include "service/location_db.h"
#include "service/location_page.h"
#include "service/map_render.h"
#include "service/map_request.h"

namespace vimbrel::service {

struct ServiceOptions {
    std::vector<std::string> databases;  // tried in this order for each address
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
//   GET /map/<segments>            a 512 x 256 GIF (400 for bad segments)
//   GET /                          a short page on how to use it
// anything else is 404; methods other than GET and HEAD get 405.
class LocationService {
public:
    explicit LocationService(ServiceOptions options);  // opens the data; throws Failure naming what is wrong

    HttpResponse handle(const HttpRequest& request);
    // The answer when it needs no waiting (no name to resolve, no map to
    // draw or encode, no other request's drawing to wait for); otherwise
    // nothing, and handle() must answer it. For the server's I/O thread.
    std::optional<HttpResponse> answerAtOnce(const HttpRequest& request);

    // Opens the databases again and swaps them in at once; requests already
    // running finish with the old ones. On failure throws and keeps the old.
    void reopenDatabases();

    std::string mapBase() const { return "http://" + options_.publicHost + "/"; }
    // Only before the server starts: the host is read without a lock.
    void setPublicHost(std::string host) { options_.publicHost = std::move(host); }

    // The base map for a centre, with or without lines, rendered on first use.
    std::shared_ptr<const IndexedImage> baseMap(double centreLon, bool border);

    // The GIF a map request is answered with; the same pointer while it is
    // still among the recently asked-for maps.
    std::shared_ptr<const std::string> mapGif(const MapRequest& request);

private:
    std::optional<HttpResponse> answer(const HttpRequest& request, bool mayWait);
    std::optional<HttpResponse> locationAnswer(const std::string& query, bool mayWait);
    std::optional<HttpResponse> mapAnswer(const std::string& segments, bool mayWait);
    LocationReport lookUp(const std::string& name);
    static bool needsResolver(const std::string& name);

    ServiceOptions options_;
    Atlas atlas_;
    std::shared_ptr<const LocationDbSet> currentDatabases() const;

    // A plain lock around the pointer: held only to copy or swap it.
    mutable std::mutex databasesMutex_;
    std::shared_ptr<const LocationDbSet> databases_;

    // The colour switch only picks the palette, so it is no part of the key.
    struct CacheKey {
        double lon;
        bool border;
        auto operator<=>(const CacheKey&) const = default;
    };
    std::mutex cacheMutex_;
    std::map<CacheKey, std::shared_future<std::shared_ptr<const IndexedImage>>> cache_;
    std::deque<CacheKey> cacheOrder_;  // oldest first

    // Encoded answers. A map is fixed by its palette, base and the pixels its
    // marks land on, so requests that differ only in digits share an entry.
    // Two requests missing the same map at once both encode it; the second
    // insert finds the first's entry and keeps it.
    struct AnswerKey {
        bool color;
        bool border;
        double lon;
        std::vector<std::pair<int, int>> marks;  // in drawing order: a later rim covers an earlier fill
        auto operator<=>(const AnswerKey&) const = default;
    };
    static AnswerKey answerKey(const MapRequest& request);
    std::shared_ptr<const std::string> keptAnswer(const AnswerKey& key);        // moves it to the front
    std::shared_ptr<const std::string> keptAnswerLocked(const AnswerKey& key);  // the same, answersMutex_ held
    using AnswerEntry = std::pair<AnswerKey, std::shared_ptr<const std::string>>;
    std::mutex answersMutex_;
    std::list<AnswerEntry> answers_;  // most recently asked for first
    std::map<AnswerKey, std::list<AnswerEntry>::iterator> answerIndex_;
};

}  // namespace vimbrel::service
