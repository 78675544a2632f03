/*
 * Builds the service addresses and runs the lookup in two stages: Search requests the location
 * page for the host field and then scans the page file in the working folder for lines holding the
 * map base. The scanner calls GrepMatch for each matching line, which sets the caller's map link
 * and requests the map picture. The window's fields are read again at each stage through the
 * callback, so a proxy is applied to whichever client is about to send.
 */
#include "location_query.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "lookup/service_hosts.h"
#include "platform/failure.h"
#include "platform/str_to_int.h"

namespace vimbrel {

namespace {

constexpr const char* kMarkKey = "/mark";
constexpr int kRequestTimeOut = 5000;

// Converts first, so a port that is not a number leaves both settings as they were.
void applyProxy(TNMHTTP& client, const SearchFields& fields) {
    const int port = StrToInt(fields.proxyPort);
    client.Proxy = fields.proxyHost;
    client.ProxyPort = port;
}

}  // namespace

std::string locationRequestPrefix() { return std::string("http://") + kLocationHost + "/cgi-bin/ip2ll?name="; }

std::string mapServiceBase() { return std::string("http://") + kMapHost + "/"; }

std::string mapLinkPrefix(const std::string& mapBase) {
    return mapBase + "map/color=1/border=1lat=35.70000/lon=139.76700/";
}

// Example: the line "x/mark=1ab" keeps "mark=1ab", the map link prefix goes before it and the last
// two bytes are cut, so the link ends in "mark=1". A line without "/mark" is kept whole, and the
// min keeps the cut from running past the start of a short link.
std::string buildMapLink(const std::string& mapBase, const std::string& line) {
    std::string s = line;
    std::size_t k = s.find(kMarkKey);
    if (k != std::string::npos) s.erase(0, k + 1);  // the "/" goes, "mark..." stays
    std::string link = mapLinkPrefix(mapBase) + s;
    link.erase(link.size() - std::min<std::size_t>(2, link.size()));
    return link;
}

LocationLookup::LocationLookup(TNMHTTP& pageClient, TGrep& grep, TNMHTTP& mapClient, std::string& mapLink,
                               LookupConfig config, std::function<SearchFields()> fields)
    : pageClient_(pageClient),
      grep_(grep),
      mapClient_(mapClient),
      mapLink_(mapLink),
      config_(std::move(config)),
      fields_(std::move(fields)) {}

void LocationLookup::Search() {
    pageClient_.TimeOut = kRequestTimeOut;
    pageClient_.OutputFileMode = false;

    const SearchFields fields = fields_();
    if (fields.proxyUse) applyProxy(pageClient_, fields);

    pageClient_.Get(config_.locationPrefix + fields.host);

    grep_.Pattern = config_.mapBase;
    // Inside the scan every failure ends it silently.
    const std::string pagePath = config_.folder + kPageFileName;
    ignoringFailures([&] { grep_.Scan(pagePath); });
}

void LocationLookup::GrepMatch(TGrep&, RE_LineInfo_t& lineInfo) {
    mapLink_ = buildMapLink(config_.mapBase, lineInfo.Line);

    const std::string mapPath = config_.folder + kMapFileName;
    std::remove(mapPath.c_str());  // a missing file is fine; nothing looks at the outcome

    mapClient_.TimeOut = kRequestTimeOut;
    const SearchFields fields = fields_();
    if (fields.proxyUse) applyProxy(mapClient_, fields);

    mapClient_.Get(mapLink_ + kMapSuffix);
}

}  // namespace vimbrel
