/*
 * Answers location pages, their JSON form, map images, an index page, health and metrics over
 * HTTP. route reduces the target to its origin form, finds its entry in the routeOf table and
 * returns either a finished HttpResponse or an HttpWork for a worker; host-name resolution and
 * costly map drawing take the latter. The location databases sit behind a shared_ptr swapped under
 * databasesMutex_, so reopenDatabases can replace them while requests already running keep the set
 * they started with. Maps get strong ETags built from the program version and a hash of the atlas
 * bytes, and encoded answers and drawn base maps are kept in two caches.
 */
#include "service/location_service.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string_view>

#include "platform/failure.h"
#include "service/http_caching.h"
#include "service/location_json.h"
#include "service/map_request.h"

namespace vimbrel::service {

namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kJson = "application/json";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX decoded; a "%" without two hex digits stays as it is.
std::string percentDecode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // i + 2 < s.size() makes sure both hex digits exist: "%41" becomes "A", a trailing "%4"
        // stays as it is, and '+' is kept as '+'.
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool hasSpace(const std::string& s) {
    // A space or any ASCII whitespace from tab to carriage return (tab, newline, vertical tab,
    // form feed, return).
    return std::any_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

HttpResponse textAnswer(int status, const std::string& text) {
    // Plain-text answers end in a newline and carry no extra headers.
    return {status, kText, text + "\n", {}};
}

// The absolute form, as sent to a proxy, loses its scheme and host.
std::string_view originForm(std::string_view target) {
    if (target.rfind("http://", 0) == 0) {
        std::size_t slash = target.find('/', 7);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    return target;
}

std::string_view pathOf(std::string_view target) {
    target = originForm(target);
    // Drops the query from the first '?'; with no '?' find gives npos and the whole target stays.
    return target.substr(0, target.find('?'));
}

// What a name asked for is: a problem, an address, or a host name for the resolver.
struct NameKind {
    const char* problem = nullptr;
    std::optional<IpAddress> address;
    bool hostName = false;
};

NameKind classify(const std::string& name) {
    auto problem = [](const char* why) { return NameKind{why, std::nullopt, false}; };
    // Checked in this order, so an empty or spaced name gets its own message before any parsing, a
    // name over 255 bytes never reaches the parsers, and an IP literal wins over a host name.
    if (name.empty()) return problem("No host name was given.");
    if (hasSpace(name)) return problem("The name contains spaces; a host name has none.");
    if (name.size() > 255) return problem("The name is too long for a host name.");
    if (auto literal = parseIpLiteral(name)) return {nullptr, literal, false};
    if (isHostName(name)) return {nullptr, std::nullopt, true};
    return problem("This is neither a host name nor an IP address.");
}

HttpResponse jsonAnswer(int status, std::string body) {
    return {status, kJson, std::move(body), {}};
}

// The first "name" parameter of a query, percent-decoded; nothing without one.
std::optional<std::string> nameParameter(const std::string& query) {
    // start <= query.size() lets the loop see an empty last parameter, so an empty query is
    // checked as one empty parameter. Example: "a=1&name=x%20y" gives "x y"; a bare "name" gives
    // an empty name, which classify refuses.
    for (std::size_t start = 0; start <= query.size();) {
        std::size_t end = std::min(query.find('&', start), query.size());
        std::string_view param = std::string_view(query).substr(start, end - start);
        if (param == "name") return "";
        if (param.rfind("name=", 0) == 0) return percentDecode(param.substr(5));
        start = end + 1;
    }
    return std::nullopt;
}

// A map for a path stays the same while the atlas and the program are: a
// day bounds how long a browser shows an old drawing after either changes,
// and asking again after that costs a 304.
constexpr const char* kMapCacheControl = "public, max-age=86400";

// Maps with at most this many marks on a base map already drawn are answered on the I/O thread in
// routeMap.
constexpr std::size_t kMarksAnsweredAtOnce = 8;

void allowAnyOrigin(HttpResponse& r) {
    // Used only on JSON answers and JSON refusals, so scripts on any page can read them.
    r.headers.emplace_back("Access-Control-Allow-Origin", "*");
}

// FNV-1a, 64 bits: enough to tell apart the versions of one map.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t h = 1469598103934665603ull) {
    // h starts at the usual FNV-1a starting value; passing an earlier hash as h chains two inputs,
    // as mapTag does.
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string hex64(std::uint64_t v) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    // Fills from the last digit backwards, four bits at a time, so the result is always 16
    // lowercase digits with leading zeros: 255 gives "00000000000000ff".
    for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = kHex[v & 15];
    return out;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file at once; a file that cannot be opened gives an empty string rather than
    // an exception.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::time_t modifiedTime(const std::string& path) {
    struct stat st {};
    // 0 when stat fails, which mapsModified_ then holds.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

double secondsNow() {
    // Wall-clock seconds with a fractional part, as the reload timestamp gauge reports them.
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The slashes inside the form action and the map example are written as &#47;, the reference
// escapeHtml uses for '/'; the browser decodes it, so the form still posts to the page route.
const char* kIndexPage =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<title>Vimbrel location and map service</title>\n"
    "</head>\n"
    "<body>\n"
    "<h1>Vimbrel location and map service</h1>\n"
    "<form action=\"cgi-bin&#47;ip2ll\" method=\"get\"><p>Host name or address: <input name=\"name\"> "
    "<input type=\"submit\" value=\"Locate\"></p></form>\n"
    "<p>Maps: map&#47;color=1&#47;border=1&#47;lon=0&#47;mark=LAT,LON&#47;proj=rect&#47;format=.gif</p>\n"
    "<p>For programs: json?name=HOST; healthz; metrics.</p>\n"
    "<p><a href=\"https://db-ip.com\">IP Geolocation by DB-IP</a>; maps from Natural Earth.</p>\n"
    "</body>\n"
    "</html>\n";

}  // namespace

// The base-map cache's drawing function reads atlas_, which is loaded in the body after the cache
// is built; it is only called when a base map is asked for, after construction. ready_ is set only
// once the databases and the atlas have loaded without throwing.
LocationService::LocationService(ServiceOptions options)
    : options_(std::move(options)),
      baseMaps_(options_.baseMapCache,
                [this](const BaseMapKey& key) { return renderBaseMap(atlas_, key.lon, key.border); }),
      answers_(options_.mapAnswerCache) {
    // Without a resolver in the options, the system resolver with the configured timeout is used.
    if (!options_.resolver) options_.resolver = systemResolver(options_.resolveTimeout);
    // Throws Failure when a database is unusable, so no service is built without its databases.
    databases_ = std::make_shared<const LocationDbSet>(options_.databases, options_.databaseCopyDir);
    atlas_ = loadAtlas(options_.atlas);
    // The seed ties every map ETag to this program version and the atlas bytes, so a new build or
    // a changed atlas changes every tag.
    mapTagSeed_ = std::string(serviceVersionNumber()) + " " + hex64(fnv1a(fileBytes(options_.atlas)));
    mapsModified_ = modifiedTime(options_.atlas);
    lastGoodLoad_ = secondsNow();
    ready_ = true;
}

struct LocationService::Target {
    std::string path, query;
};

// The service's one table of paths: a request's route, its endpoint in the
// metrics and, by what its route returns, whether it takes a worker.
struct LocationService::Route {
    std::string_view path;
    bool below;  // also the paths under it ("/map/...")
    Endpoint endpoint;
    Routed (LocationService::*route)(const HttpRequest&, const Target&);
};

const LocationService::Route* LocationService::routeOf(std::string_view path) {
    // Checked in order, the first match wins. Only "/map" has below set, so "/map/x" matches it
    // and "/mapx" matches nothing; "/" matches only the root path itself.
    static constexpr Route kRoutes[] = {
        {"/cgi-bin/ip2ll", false, Endpoint::Location, &LocationService::routePage},
        {"/json", false, Endpoint::Json, &LocationService::routeJson},
        {"/map", true, Endpoint::Map, &LocationService::routeMap},
        {"/", false, Endpoint::Index, &LocationService::routeIndex},
        {"/healthz", false, Endpoint::Healthz, &LocationService::routeHealth},
        {"/metrics", false, Endpoint::Metrics, &LocationService::routeMetrics},
    };
    for (const Route& r : kRoutes)
        if (path == r.path ||
            (r.below && path.size() > r.path.size() && path.rfind(r.path, 0) == 0 && path[r.path.size()] == '/'))
            return &r;
    return nullptr;
}

Endpoint LocationService::endpointOf(const std::string& target) {
    // Works on the raw target, so the absolute form and the query are stripped first; a path with
    // no route counts as Other.
    const Route* r = routeOf(pathOf(target));
    return r ? r->endpoint : Endpoint::Other;
}

void LocationService::reopenDatabases() {
    // A chooser, when set, picks the file list afresh on each reload, and the new list stays in
    // options_ even if loading it fails.
    if (options_.chooseDatabases) options_.databases = options_.chooseDatabases();
    std::shared_ptr<const LocationDbSet> fresh;
    try {
        // The new set is read and checked in full before the lock is taken, so lookups keep
        // running on the old set meanwhile.
        fresh = std::make_shared<const LocationDbSet>(options_.databases, options_.databaseCopyDir);
    } catch (...) {
        ++reloadsRefused_;
        throw;  // the old stay in place
    }
    ++reloadsOk_;
    lastGoodLoad_ = secondsNow();
    // The lock covers only the pointer swap; currentDatabases copies the pointer under the same
    // lock, so a request sees the whole old set or the whole new one.
    std::lock_guard lock(databasesMutex_);
    databases_.swap(fresh);
    // The old set, now in `fresh`, closes when the last request still using it
    // lets go: here, after the lock, if none does.
}

std::shared_ptr<const LocationDbSet> LocationService::currentDatabases() const {
    std::lock_guard lock(databasesMutex_);
    return databases_;
}

void LocationService::attach(SiteServer& server) {
    HttpSite site;
    site.route = [this](const HttpRequest& r) { return route(r); };
    // Lets the server give JSON errors to /json requests it turns away before routing; refusal
    // returns nothing for other paths.
    site.refusal = [this](int status, const std::string& why, const std::string& target) {
        return refusal(status, why, target);
    };
    site.observe = [this](const HttpRequest& r, int status, std::chrono::steady_clock::duration elapsed) {
        // Every request is recorded under its route's endpoint, with its status and elapsed time.
        requests_.record(endpointOf(r.target), status, elapsed);
    };
    server.serve(std::move(site));
    // server_ lets health report stopping and metrics report connections; before attach both skip
    // the server.
    server_ = &server;
}

HttpResponse LocationService::handle(const HttpRequest& request) {
    // Runs any HttpWork on the calling thread, so handle gives the same answers as the server
    // without a worker.
    Routed routed = route(request);
    if (auto* work = std::get_if<HttpWork>(&routed)) return (*work)();
    return std::get<HttpResponse>(std::move(routed));
}

Routed LocationService::route(const HttpRequest& request) {
    const std::string_view origin = originForm(request.target);
    const std::size_t q = origin.find('?');
    const Target target{std::string(origin.substr(0, q)),
                        q == std::string_view::npos ? std::string() : std::string(origin.substr(q + 1))};
    const Route* r = routeOf(target.path);
    // The method is checked before the 404, so an unknown path asked with POST gets 405; the route
    // is looked up first so /json refuses in JSON with the cross-origin header.
    if (request.method != "GET" && request.method != "HEAD") {
        static const std::string why = "only GET and HEAD are answered";
        const bool json = r && r->endpoint == Endpoint::Json;
        HttpResponse answer = json ? jsonAnswer(405, errorJson(why)) : textAnswer(405, "405 Method Not Allowed: " + why);
        answer.headers.emplace_back("Allow", "GET, HEAD");
        if (json) allowAnyOrigin(answer);
        return answer;
    }
    if (!r) return textAnswer(404, "404 Not Found: this service answers /cgi-bin/ip2ll?name=HOST, /json?name=HOST and /map/...");
    return (this->*(r->route))(request, target);
}

Routed LocationService::routePage(const HttpRequest& request, const Target& target) {
    return routeLocation(request, target, false);
}

Routed LocationService::routeJson(const HttpRequest& request, const Target& target) {
    return routeLocation(request, target, true);
}

Routed LocationService::routeIndex(const HttpRequest&, const Target&) {
    return HttpResponse{200, kHtml, kIndexPage, {}};
}

Routed LocationService::routeHealth(const HttpRequest&, const Target&) {
    return healthAnswer();
}

Routed LocationService::routeMetrics(const HttpRequest&, const Target&) {
    return metricsAnswer();
}

Routed LocationService::routeLocation(const HttpRequest& request, const Target& target, bool json) {
    std::optional<std::string> name = nameParameter(target.query);
    // As other location services for programs do: no name, the caller's own address.
    if (!name && json && !request.client.empty()) name = request.client;
    // Only the page, or JSON with no client address, reaches here without a name.
    if (!name) {
        if (json) {
            HttpResponse r = jsonAnswer(400, errorJson("No name was given: ask for /json?name=HOST."));
            allowAnyOrigin(r);
            return r;
        }
        LocationReport report;
        report.problem = "No name was given: ask for /cgi-bin/ip2ll?name=HOST.";
        return HttpResponse{400, kHtml, locationPage(report, mapBase()), {}};
    }
    NameKind kind = classify(*name);
    // Only host names need the resolver, which can block, so they go to a worker; the closure owns
    // its own copy of the name.
    if (kind.hostName)
        return HttpWork([this, name = std::move(*name), json] { return pageAnswer(resolved(name), json); });
    std::vector<IpAddress> addresses;
    if (kind.address) addresses.push_back(*kind.address);
    // A literal address, or a refused name with no address, is answered at once with status 200;
    // the report still lists the databases and carries kind.problem, e.g. "a b" gives the spaces
    // message.
    return pageAnswer(located(*name, std::move(addresses), kind.problem ? kind.problem : ""), json);
}

Routed LocationService::routeMap(const HttpRequest& request, const Target& target) {
    // Drops "/map/": "/map/color=1/..." gives "color=1/...", and "/map" or "/map/" alone gives an
    // empty string.
    const std::string segments = target.path.size() > 5 ? target.path.substr(5) : std::string();
    MapRequest map;
    try {
        map = parseMapRequest(segments);
    } catch (const Failure& e) {
        return textAnswer(400, std::string("400 Bad Request: ") + e.what());
    }
    // The request is parsed first, so a bad path gets 400 before any tag; the 304 check comes
    // before the caches, so a matching If-None-Match or If-Modified-Since costs no drawing or
    // cache lookup.
    std::string etag = mapTag(target.path);
    if (notModified(request.ifNoneMatch, request.ifModifiedSince, etag, mapsModified_)) return mapAnswer(304, {}, etag);
    MapAnswerKey key = mapAnswerKey(map);
    // answers_ is keyed by mapAnswerKey of the parsed request rather than the raw path.
    if (auto kept = answers_.find(key)) return mapAnswer(200, *kept, etag);
    // A map of a few marks costs a few bands' encoding on a base map drawn
    // already: less than a thread switch. More marks, or a base map still to
    // draw, go to a worker, so that they hold up no other connection on this
    // I/O thread.
    if (key.marks.size() <= kMarksAnsweredAtOnce)
        if (std::shared_ptr<const BandedImage> base = baseMaps_.kept(key.lon, key.border))
            return mapAnswer(200, *drawMap(std::move(key), std::move(base)), etag);
    // mutable lets the closure move its key into drawMap, which gets no base here and fetches or
    // draws it on the worker.
    return HttpWork([this, key = std::move(key), etag = std::move(etag)]() mutable {
        return mapAnswer(200, *drawMap(std::move(key)), etag);
    });
}

// Strong: the same tag is the same bytes, for as long as the atlas and the
// program that draw the map are the same.
std::string LocationService::mapTag(const std::string& path) const {
    // The seed's hash is the start value for hashing the path; the 16 hex digits sit in double
    // quotes, as a strong ETag is written.
    return "\"" + hex64(fnv1a(path, fnv1a(mapTagSeed_))) + "\"";
}

// A 304 carries the same headers with an empty body.
HttpResponse LocationService::mapAnswer(int status, std::string gif, const std::string& etag) const {
    HttpResponse r{status, "image/gif", std::move(gif), {}};
    r.headers.emplace_back("Cache-Control", kMapCacheControl);
    r.headers.emplace_back("ETag", etag);
    r.headers.emplace_back("Last-Modified", httpDate(mapsModified_));
    return r;
}

std::optional<HttpResponse> LocationService::refusal(int status, const std::string& why, const std::string& target) const {
    // Nothing for every path but /json.
    if (endpointOf(target) != Endpoint::Json) return std::nullopt;
    HttpResponse r = jsonAnswer(status, errorJson(why));
    allowAnyOrigin(r);
    return r;
}

HttpResponse LocationService::pageAnswer(const LocationReport& report, bool json) const {
    if (!json) return HttpResponse{200, kHtml, locationPage(report, mapBase()), {}};
    HttpResponse r = jsonAnswer(200, locationJson(report));
    allowAnyOrigin(r);
    return r;
}

LocationReport LocationService::resolved(const std::string& name) const {
    // Runs the resolver on the calling thread, a worker when called from routeLocation; an empty
    // list becomes the problem, with the resolver's error or "no such host".
    Resolution r = options_.resolver(name);
    std::string problem;
    if (r.addresses.empty())
        problem = "No address was found for this name: " + (r.error.empty() ? "no such host" : r.error) + ".";
    return located(name, std::move(r.addresses), std::move(problem));
}

LocationReport LocationService::located(const std::string& name, std::vector<IpAddress> addresses,
                                        std::string problem) const {
    LocationReport report;
    report.name = name;
    report.problem = std::move(problem);
    // One snapshot serves the whole report, so a reload in the middle changes neither the database
    // list nor this request's lookups.
    std::shared_ptr<const LocationDbSet> dbs = currentDatabases();
    for (const auto& db : dbs->databases()) report.databases.push_back({db->fileName(), db->type(), db->buildDate()});
    // Only the first maxAddresses addresses are looked up and reported; e.g. with 8 allowed and 12
    // found, the last 4 are dropped.
    if (addresses.size() > options_.maxAddresses) addresses.resize(options_.maxAddresses);

    for (const IpAddress& a : addresses) {
        AddressReport entry{a, std::nullopt, {}};
        // An address with a reason from unlocatableReason gets that reason and no lookup.
        if (const char* reason = unlocatableReason(a)) {
            entry.problem = reason;
        } else {
            try {
                entry.place = dbs->lookup(a);
                if (!entry.place)
                    entry.problem = "it is not in the location database";
                else if (!entry.place->latitude || !entry.place->longitude)
                    entry.problem = "the location database has no coordinates for it";
            } catch (const Failure& e) {
                // A damaged database becomes a problem for this address alone, so the other
                // addresses in the report are still answered.
                entry.place.reset();
                entry.problem = std::string("the location database failed: ") + e.what();
            }
        }
        report.addresses.push_back(std::move(entry));
    }
    return report;
}

HttpResponse LocationService::healthAnswer() const {
    // Stopping is checked first, so a server shutting down answers 503 "stopping" even when ready.
    if (server_ && server_->stopping()) return {503, kText, "stopping", {}};
    if (!ready_) return {503, kText, "starting", {}};
    return {200, kText, "ok", {}};
}

HttpResponse LocationService::metricsAnswer() const {
    MetricsWriter out;
    requests_.writeTo(out);
    if (server_) {
        const ConnectionCounts c = server_->connectionCounts();
        out.family("vimbrel_open_connections", "gauge", "Connections open now.");
        out.sample("vimbrel_open_connections", {}, static_cast<std::uint64_t>(c.open));
        out.family("vimbrel_refused_connections_total", "counter",
                   "Connections refused with a 503: too many from one address, or the server full with none idle.");
        out.sample("vimbrel_refused_connections_total", {{"reason", "per_client_limit"}}, c.refusedPerClient);
        out.sample("vimbrel_refused_connections_total", {{"reason", "server_full"}}, c.refusedFull);
        out.family("vimbrel_idle_connections_closed_total", "counter",
                   "Connections waiting for a request, closed to make room for a new one.");
        out.sample("vimbrel_idle_connections_closed_total", {}, c.closedForRoom);
    }
    const CacheCounts answers = answers_.counts(), bases = baseMaps_.counts();
    // Member pointers let one loop write both cache families, each with an answer sample and a
    // base sample.
    static constexpr struct {
        const char* name;
        const char* help;
        std::uint64_t CacheCounts::*count;
    } kCacheFamilies[] = {
        {"vimbrel_map_cache_hits_total",
         "Maps found kept: encoded answers (cache=\"answer\") and drawn base maps (cache=\"base\").", &CacheCounts::hits},
        {"vimbrel_map_cache_misses_total",
         "Maps not found kept: answers encoded (cache=\"answer\"), base maps drawn (cache=\"base\").",
         &CacheCounts::misses},
    };
    for (const auto& family : kCacheFamilies) {
        out.family(family.name, "counter", family.help);
        out.sample(family.name, {{"cache", "answer"}}, answers.*family.count);
        out.sample(family.name, {{"cache", "base"}}, bases.*family.count);
    }
    out.family("vimbrel_database_build_timestamp_seconds", "gauge",
               "When each location database in use was built, from its metadata, in seconds since 1970.");
    // Read from the current set, so after a reload the gauge lists the new files.
    for (const auto& db : currentDatabases()->databases())
        out.sample("vimbrel_database_build_timestamp_seconds", {{"file", db->fileName()}, {"type", db->type()}},
                   db->buildEpoch());
    out.family("vimbrel_reloads_total", "counter",
               "Reloads of the databases (SIGHUP or a changed file), by outcome: taken, or refused with the old kept.");
    out.sample("vimbrel_reloads_total", {{"result", "ok"}}, reloadsOk_.load());
    out.sample("vimbrel_reloads_total", {{"result", "refused"}}, reloadsRefused_.load());
    out.family("vimbrel_last_reload_success_timestamp_seconds", "gauge",
               "When the databases in use were read, at the start or by the last reload taken, in seconds since 1970.");
    out.sample("vimbrel_last_reload_success_timestamp_seconds", {}, lastGoodLoad_.load());
    writeBuildInfo(out);
    writeProcessMetrics(out);
    return {200, kMetricsContentType, out.take(), {}};
}

// Encoded outside every lock: the bands the marks touch go through the encoder.
std::shared_ptr<const std::string> LocationService::drawMap(MapAnswerKey key, std::shared_ptr<const BandedImage> base) {
    // From the worker path base is null and is fetched or drawn here; from routeMap it is the base
    // map already kept.
    if (!base) base = baseMaps_.get(key.lon, key.border);
    std::vector<Pixel> marks;
    marks.reserve(key.marks.size());
    for (const auto& [x, y] : key.marks) marks.push_back(Pixel{x, y});
    auto gif = std::make_shared<const std::string>(base->encodeGif(marks, mapPalette(key.color)));
    // The encoded GIF goes to answers_.keep, whose result is the body routeMap and the worker
    // send.
    return answers_.keep(std::move(key), std::move(gif));
}

}  // namespace vimbrel::service
