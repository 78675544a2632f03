#pragma once

#include <functional>
#include <string>

#include "platform/grep.h"
#include "platform/http_client.h"

namespace vimbrel {

// The four window fields a lookup reads, as bytes in the system's code page.
struct SearchFields {
    std::string host;
    bool proxyUse = false;
    std::string proxyHost;
    std::string proxyPort;
};

struct LookupConfig {
    std::string locationPrefix;  // "http://<location host>/cgi-bin/ip2ll?name="
    std::string mapBase;         // "http://<map host>/"
    std::string folder;          // where the working files lie, with its trailing separator
};

// The built-in constants, from the compiled-in hosts.
std::string locationRequestPrefix();
std::string mapServiceBase();
std::string mapLinkPrefix(const std::string& mapBase);  // mapBase + "map/color=1/border=1lat=35.70000/lon=139.76700/"
inline constexpr const char* kMapSuffix = "/proj=rect/format=.gif";
inline constexpr const char* kPageFileName = "default.htm";
inline constexpr const char* kMapFileName = "data.gif";

// Builds MapLink from one matched line: the map link prefix, the line from the
// first "/mark" on (less the "/"), less the line's last two bytes.
std::string buildMapLink(const std::string& mapBase, const std::string& line);

// The Search command and the map request, over the window's components.
// Nothing here knows of the window: it reads the fields through `fields`, at
// the moments the window would be read.
class LocationLookup {
public:
    LocationLookup(TNMHTTP& pageClient, TGrep& grep, TNMHTTP& mapClient, std::string& mapLink,
                   LookupConfig config, std::function<SearchFields()> fields);

    // Search steps 1-8. Failures before the scan leave as Failure (text for the
    // error display); every failure inside the scan is dropped (ignoringFailures),
    // and Cancelled ends the scan and leaves.
    void Search();

    // The scanner's OnMatch handler (map request steps 1-8). Failures pass up.
    void GrepMatch(TGrep& sender, RE_LineInfo_t& lineInfo);

    const LookupConfig& config() const { return config_; }

private:
    TNMHTTP& pageClient_;
    TGrep& grep_;
    TNMHTTP& mapClient_;
    std::string& mapLink_;
    LookupConfig config_;
    std::function<SearchFields()> fields_;
};

}  // namespace vimbrel
