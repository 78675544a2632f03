#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/ip_address.h"
#include "service/location_db.h"

namespace vimbrel::service {

// Where the tool finds the map service, and the map path of every map link:
// the same centre and switches that the tool's own map link prefix has, so
// the link on the page also shows the map in a browser.
inline constexpr const char* kPageMapPath = "map/color=1/border=1lat=35.70000/lon=139.76700/";
inline constexpr const char* kAttribution = "IP Geolocation by DB-IP";
inline constexpr const char* kAttributionLink = "https://db-ip.com";

struct AddressReport {
    IpAddress address;
    std::optional<Place> place;
    std::string problem;  // why it gets no map link; empty when it gets one
};

struct DatabaseInfo {
    std::string file;
    std::string type;
    std::string date;
};

struct LocationReport {
    std::string name;     // as received
    std::string problem;  // why no address was looked up; empty otherwise
    std::vector<AddressReport> addresses;
    std::vector<DatabaseInfo> databases;
};

// The page for one location request. Every located address gets one line
// that holds the map service base `mapBase` ("http://<host>/") and ends in
// "/mark=LAT,LON" and two more characters:
//   <td><a href="http://HOST/map/color=1/border=1lat=35.70000/lon=139.76700/mark=37.42200,-122.08500">
// No other line holds the map base: text from the request or the database is
// written with "/" and every markup or control character as a character reference.
std::string locationPage(const LocationReport& report, const std::string& mapBase);

// "mark=LAT,LON" with five decimals, as the map links on the page carry it.
std::string markParameter(double lat, double lon);

// Text as HTML character data on one line.
std::string escapeHtml(const std::string& text);

}  // namespace vimbrel::service
