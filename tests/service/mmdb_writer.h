#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace vimbrel::test {

// A value of a MaxMind DB data section.
struct MmdbValue {
    using Map = std::map<std::string, MmdbValue>;
    using Array = std::vector<MmdbValue>;
    struct Float {
        float value;
    };
    std::variant<std::string, double, Float, std::uint32_t, Map, Array> value;

    MmdbValue(const char* s) : value(std::string(s)) {}
    MmdbValue(std::string s) : value(std::move(s)) {}
    MmdbValue(double d) : value(d) {}
    MmdbValue(Float f) : value(f) {}
    MmdbValue(std::uint32_t u) : value(u) {}
    MmdbValue(Map m) : value(std::move(m)) {}
    MmdbValue(Array a) : value(std::move(a)) {}
};

// Writes small MaxMind DB files (format 2.0, records of 24, 28 or 32 bits)
// for test fixtures. IPv4 networks in an IPv6 database go under ::/96, where readers
// look for them.
class MmdbWriter {
public:
    MmdbWriter(int ipVersion, std::string databaseType, std::uint64_t buildEpoch = 1700000000, int recordSize = 32);

    // network: "8.8.8.0/24", "2001:4860::/32", or an address alone (a host route).
    void insert(const std::string& network, MmdbValue value);

    std::string bytes() const;
    // Where the data section starts in bytes(): the search tree and its 16-byte separator lie before it.
    std::size_t searchTreeSize() const { return nodes_.size() * static_cast<std::size_t>(recordSize_) / 4; }
    void write(const std::filesystem::path& path) const;

private:
    struct Node {
        std::int64_t record[2] = {-1, -1};  // >= 0: node; <= -2: data index -(v + 2); -1: empty
    };
    int ipVersion_;
    std::string type_;
    std::uint64_t buildEpoch_;
    int recordSize_;
    std::vector<Node> nodes_;
    std::vector<MmdbValue> data_;
};

// Records in the two layouts the service reads.
MmdbValue flatCityRecord(const std::string& city, const std::string& state, const std::string& countryCode,
                         float latitude, float longitude);
MmdbValue nestedCityRecord(const std::string& city, const std::string& subdivision, const std::string& countryCode,
                           const std::string& countryName, double latitude, double longitude);

}  // namespace vimbrel::test
