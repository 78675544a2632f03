#include "service/location_db.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <initializer_list>

#include <maxminddb.h>

#include "platform/failure.h"

namespace vimbrel::service {

namespace {

std::optional<std::string> stringAt(MMDB_entry_s& entry, std::initializer_list<const char*> path) {
    std::vector<const char*> p(path);
    p.push_back(nullptr);
    MMDB_entry_data_s data{};
    if (MMDB_aget_value(&entry, &data, p.data()) != MMDB_SUCCESS || !data.has_data ||
        data.type != MMDB_DATA_TYPE_UTF8_STRING || data.data_size == 0)
        return std::nullopt;
    return std::string(data.utf8_string, data.data_size);
}

std::optional<double> numberAt(MMDB_entry_s& entry, std::initializer_list<const char*> path) {
    std::vector<const char*> p(path);
    p.push_back(nullptr);
    MMDB_entry_data_s data{};
    if (MMDB_aget_value(&entry, &data, p.data()) != MMDB_SUCCESS || !data.has_data) return std::nullopt;
    switch (data.type) {
    case MMDB_DATA_TYPE_DOUBLE: return data.double_value;
    case MMDB_DATA_TYPE_FLOAT: return data.float_value;
    case MMDB_DATA_TYPE_INT32: return data.int32;
    case MMDB_DATA_TYPE_UINT16: return data.uint16;
    case MMDB_DATA_TYPE_UINT32: return data.uint32;
    case MMDB_DATA_TYPE_UTF8_STRING: {
        std::string s(data.utf8_string, data.data_size);
        char* end = nullptr;
        double v = std::strtod(s.c_str(), &end);
        if (!s.empty() && end == s.c_str() + s.size()) return v;
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

template <class T>
std::optional<T> either(std::optional<T> a, std::optional<T> b) {
    return a ? a : b;
}

std::optional<double> inRange(std::optional<double> v, double limit) {
    if (v && std::isfinite(*v) && std::abs(*v) <= limit) return v;
    return std::nullopt;
}

}  // namespace

LocationDb::LocationDb(const std::string& path)
    : db_(std::make_unique<MMDB_s>()), fileName_(std::filesystem::path(path).filename().string()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw Failure("location database " + path + " is missing (scripts/fetch-data.sh fetches it)");
    int rc = MMDB_open(path.c_str(), MMDB_MODE_MMAP, db_.get());
    if (rc != MMDB_SUCCESS) throw Failure("location database " + path + " cannot be used: " + MMDB_strerror(rc));
    // A damaged search tree or data section shows on the first lookups, not at open.
    try {
        for (const char* probe : {"8.8.8.8", "1.1.1.1", "2001:4860:4860::8888"}) lookup(*parseIpLiteral(probe));
    } catch (const Failure& e) {
        MMDB_close(db_.get());
        throw Failure("location database " + path + " is damaged: " + e.what());
    }
}

LocationDb::~LocationDb() {
    MMDB_close(db_.get());
}

bool LocationDb::hasIpv6() const {
    return db_->metadata.ip_version == 6;
}

std::string LocationDb::type() const {
    return db_->metadata.database_type ? db_->metadata.database_type : "";
}

std::uint64_t LocationDb::buildEpoch() const {
    return db_->metadata.build_epoch;
}

std::string LocationDb::buildDate() const {
    std::time_t t = static_cast<std::time_t>(db_->metadata.build_epoch);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

std::optional<Place> LocationDb::lookup(const IpAddress& address) const {
    if (address.v6 && !hasIpv6()) return std::nullopt;
    sockaddr_storage storage{};
    if (address.v6) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&storage);
        sa->sin6_family = AF_INET6;
        std::memcpy(&sa->sin6_addr, address.bytes.data(), 16);
    } else {
        auto* sa = reinterpret_cast<sockaddr_in*>(&storage);
        sa->sin_family = AF_INET;
        std::memcpy(&sa->sin_addr, address.bytes.data(), 4);
    }
    int error = MMDB_SUCCESS;
    MMDB_lookup_result_s result = MMDB_lookup_sockaddr(db_.get(), reinterpret_cast<sockaddr*>(&storage), &error);
    if (error != MMDB_SUCCESS) throw Failure(std::string("lookup failed: ") + MMDB_strerror(error));
    if (!result.found_entry) return std::nullopt;

    MMDB_entry_s& e = result.entry;
    // The entry itself must decode; a field that does not is left out below.
    MMDB_entry_data_s root{};
    if (int rc = MMDB_get_value(&e, &root, nullptr); rc != MMDB_SUCCESS)
        throw Failure(std::string("lookup failed: ") + MMDB_strerror(rc));

    Place place;
    place.city = either(stringAt(e, {"city", "names", "en"}), stringAt(e, {"city"})).value_or("");
    place.region = either(stringAt(e, {"subdivisions", "0", "names", "en"}), stringAt(e, {"state1"})).value_or("");
    auto code = either(either(stringAt(e, {"country", "iso_code"}), stringAt(e, {"registered_country", "iso_code"})),
                       stringAt(e, {"country_code"}));
    auto name = either(stringAt(e, {"country", "names", "en"}), stringAt(e, {"registered_country", "names", "en"}));
    place.country = name && code ? *name + " (" + *code + ")" : name ? *name : code.value_or("");
    place.latitude = inRange(either(numberAt(e, {"location", "latitude"}), numberAt(e, {"latitude"})), 90);
    place.longitude = inRange(either(numberAt(e, {"location", "longitude"}), numberAt(e, {"longitude"})), 180);
    return place;
}

LocationDbSet::LocationDbSet(const std::vector<std::string>& paths) {
    if (paths.empty()) throw Failure("no location database given");
    for (const auto& p : paths) dbs_.push_back(std::make_unique<LocationDb>(p));
}

std::optional<Place> LocationDbSet::lookup(const IpAddress& address) const {
    for (const auto& db : dbs_)
        if (auto place = db->lookup(address)) return place;
    return std::nullopt;
}

}  // namespace vimbrel::service
