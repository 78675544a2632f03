#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "service/ip_address.h"

struct MMDB_s;

namespace vimbrel::service {

struct Place {
    std::string city;
    std::string region;
    std::string country;  // "United States (US)", or the code alone when the database has no name
    std::optional<double> latitude;
    std::optional<double> longitude;
};

// One MaxMind-format city database, read whole into a copy of the service's
// own, so nothing done to the file afterwards (written over, cut, removed)
// reaches the lookups; checked whole before it is used. The copy is a sealed
// memory file of this process, or, given a copy folder, a read-only file
// there named by its content's SHA-256, which every instance on the host
// given the same folder maps, so that they hold one copy between them. Reads both the flat
// layout of the ip-location-db files (city, state1, country_code, latitude,
// longitude) and the nested one of GeoLite2/GeoIP2 (city.names.en,
// subdivisions[0].names.en, country.iso_code and names.en,
// location.latitude and longitude).
class LocationDb {
public:
    // Throws Failure naming the file when it is missing or not a usable
    // database: its metadata, every node of its search tree and every data
    // record the tree leads to are checked before it is taken.
    explicit LocationDb(const std::string& path, const std::string& copyDir = "");
    ~LocationDb();
    LocationDb(const LocationDb&) = delete;
    LocationDb& operator=(const LocationDb&) = delete;

    bool hasIpv6() const;
    const std::string& fileName() const { return fileName_; }
    std::string type() const;       // the database's own name for itself, e.g. "GeoLite2-City"
    std::string buildDate() const;  // YYYY-MM-DD (UTC)
    std::uint64_t buildEpoch() const;  // seconds since 1970, as the database's metadata has it

    // Nothing when the address is not in the database or this database cannot
    // hold it (IPv6 in an IPv4 database). Throws Failure on a damaged database.
    std::optional<Place> lookup(const IpAddress& address) const;

private:
    std::unique_ptr<MMDB_s> db_;
    std::string fileName_;
    UniqueFd sharedCopy_;  // holds the shared copy's lock: a copy no instance holds is removed
};

// The databases the service answers from, tried in order for each address.
class LocationDbSet {
public:
    explicit LocationDbSet(const std::vector<std::string>& paths, const std::string& copyDir = "");  // throws Failure
    std::optional<Place> lookup(const IpAddress& address) const;
    const std::vector<std::unique_ptr<LocationDb>>& databases() const { return dbs_; }

private:
    std::vector<std::unique_ptr<LocationDb>> dbs_;
};

}  // namespace vimbrel::service
