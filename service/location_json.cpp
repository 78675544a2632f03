/*
 * Turns a LocationReport into one line of JSON for programs, with keys kept in insertion order so
 * the fields come out in the order they are set. locationJson walks the report's addresses and
 * databases, rounds coordinates to five decimals, and adds a problem to each address that lacks a
 * place with both coordinates. errorJson wraps a single message, and both go through dump.
 */
#include "service/location_json.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace vimbrel::service {

namespace {

using Json = nlohmann::ordered_json;

std::string dump(const Json& j) {
    // Compact output (indent -1); the replace handler writes bytes that are not UTF-8 as U+FFFD
    // instead of throwing, and the appended newline ends the body.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Five decimals, as on the page: the databases hold floats, whose extra digits say nothing.
double degrees(double v) {
    // Example: 37.4219999 times 1e5 is 3742199.99, which rounds to 3742200, and dividing gives
    // 37.422.
    return std::round(v * 1e5) / 1e5;
}

}  // namespace

std::string locationJson(const LocationReport& report) {
    Json j;
    j["name"] = report.name;
    if (!report.problem.empty()) j["problem"] = report.problem;
    Json addresses = Json::array();
    for (const AddressReport& a : report.addresses) {
        Json entry;
        entry["address"] = a.address.text();
        if (a.place) {
            entry["city"] = a.place->city;
            entry["region"] = a.place->region;
            entry["country"] = a.place->country;
            if (a.place->latitude && a.place->longitude) {
                entry["latitude"] = degrees(*a.place->latitude);
                entry["longitude"] = degrees(*a.place->longitude);
            }
        }
        // Same test as the HTML page, so an address carries a problem here exactly when the page
        // shows it as not located; coordinates above are still written when a problem stands
        // beside them.
        bool located = a.problem.empty() && a.place && a.place->latitude && a.place->longitude;
        if (!located)
            entry["problem"] = a.problem.empty() ? "the location database has no coordinates for it" : a.problem;
        addresses.push_back(std::move(entry));
    }
    j["addresses"] = std::move(addresses);
    Json databases = Json::array();
    for (const DatabaseInfo& d : report.databases) databases.push_back({{"file", d.file}, {"type", d.type}, {"built", d.date}});
    j["databases"] = std::move(databases);
    j["attribution"] = kAttribution;
    j["attributionUrl"] = kAttributionLink;
    return dump(j);
}

std::string errorJson(const std::string& message) {
    return dump(Json{{"error", message}});
}

}  // namespace vimbrel::service
