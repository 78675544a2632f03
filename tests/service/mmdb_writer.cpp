/*
 * Builds MaxMind DB files in memory for tests. insert() parses a network, walks its prefix bits
 * down a binary tree held in nodes_, and leaves a reference into data_ at the last bit. bytes()
 * then writes the tree, a 16-byte zero separator, the encoded data section and a metadata map.
 * Until bytes() runs, a tree record holds a node index, -1 for empty, or a negative data
 * reference; bytes() turns each into the number the file format expects. The helpers in the
 * anonymous namespace write the control bytes and values used by both the data section and the
 * metadata.
 */
#include "tests/service/mmdb_writer.h"

#include <arpa/inet.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace vimbrel::test {

namespace {

// Codes above 7 are extended types: they are written with a zero type field followed by one extra
// byte.
enum Type { kPointer = 1, kString = 2, kDouble = 3, kUint16 = 5, kUint32 = 6, kMap = 7, kUint64 = 9, kArray = 11, kFloat = 15 };

// Puts the type in the top three bits (codes up to 7) and the size in the low five. Sizes of 29
// and up move into following bytes with a bias. For example, size 300 sets the low bits to 30 and
// adds two bytes holding 300 - 285 = 15, that is 0x00 0x0F.
void control(std::string& out, int type, std::size_t size) {
    std::uint8_t first = type <= 7 ? static_cast<std::uint8_t>(type << 5) : 0;
    std::string extra;
    if (size < 29) {
        first |= static_cast<std::uint8_t>(size);
    } else if (size < 285) {
        first |= 29;
        extra += static_cast<char>(size - 29);
    } else if (size < 65821) {
        first |= 30;
        std::size_t s = size - 285;
        extra += static_cast<char>(s >> 8), extra += static_cast<char>(s & 0xff);
    } else {
        first |= 31;
        std::size_t s = size - 65821;
        extra += static_cast<char>(s >> 16), extra += static_cast<char>((s >> 8) & 0xff), extra += static_cast<char>(s & 0xff);
    }
    out += static_cast<char>(first);
    // An extended type's byte (type minus 7, so 2 for uint64's 9) must sit between the control
    // byte and any size bytes.
    if (type > 7) out += static_cast<char>(type - 7);
    out += extra;
}

void bigEndian(std::string& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Uses only as many bytes as the value needs, and that byte count is the size. So 50 takes one
// byte and 0 takes none.
void unsignedValue(std::string& out, int type, std::uint64_t v) {
    int bytes = 0;
    for (std::uint64_t t = v; t; t >>= 8) ++bytes;
    control(out, type, static_cast<std::size_t>(bytes));
    bigEndian(out, v, bytes);
}

void stringValue(std::string& out, const std::string& s) {
    control(out, kString, s.size());
    out += s;
}

// Map keys are written as strings in std::map's sorted order. The final branch handles Array, the
// only alternative left.
void encode(std::string& out, const MmdbValue& v) {
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string>) {
                stringValue(out, x);
            } else if constexpr (std::is_same_v<T, double>) {
                control(out, kDouble, 8);
                bigEndian(out, std::bit_cast<std::uint64_t>(x), 8);
            } else if constexpr (std::is_same_v<T, MmdbValue::Float>) {
                control(out, kFloat, 4);
                bigEndian(out, std::bit_cast<std::uint32_t>(x.value), 4);
            } else if constexpr (std::is_same_v<T, std::uint32_t>) {
                unsignedValue(out, kUint32, x);
            } else if constexpr (std::is_same_v<T, MmdbValue::Map>) {
                control(out, kMap, x.size());
                for (const auto& [k, val] : x) {
                    stringValue(out, k);
                    encode(out, val);
                }
            } else {
                control(out, kArray, x.size());
                for (const auto& val : x) encode(out, val);
            }
        },
        v.value);
}

}  // namespace

// nodes_ starts with the root, both records empty, so insert always has a node to walk from.
MmdbWriter::MmdbWriter(int ipVersion, std::string databaseType, std::uint64_t buildEpoch, int recordSize)
    : ipVersion_(ipVersion), type_(std::move(databaseType)), buildEpoch_(buildEpoch), recordSize_(recordSize), nodes_(1) {
    if (ipVersion != 4 && ipVersion != 6) throw std::invalid_argument("ip version 4 or 6");
    if (recordSize != 24 && recordSize != 28 && recordSize != 32) throw std::invalid_argument("record size 24, 28 or 32");
}

void MmdbWriter::insert(const std::string& network, MmdbValue value) {
    std::string address = network, bitsText;
    if (auto slash = network.find('/'); slash != std::string::npos) {
        address = network.substr(0, slash);
        bitsText = network.substr(slash + 1);
    }
    std::uint8_t bytes[16] = {};
    int bits = 0, offset = 0;
    if (inet_pton(AF_INET, address.c_str(), bytes + (ipVersion_ == 6 ? 12 : 0)) == 1) {
        bits = bitsText.empty() ? 32 : std::stoi(bitsText);
        offset = ipVersion_ == 6 ? 96 : 0;
    } else if (ipVersion_ == 6 && inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
        bits = bitsText.empty() ? 128 : std::stoi(bitsText);
    } else {
        throw std::invalid_argument("not a network for this database: " + network);
    }
    int depth = offset + bits;
    // A zero prefix, or one longer than the tree, is rejected. A non-numeric prefix makes stoi
    // throw.
    if (bits <= 0 || depth > (ipVersion_ == 6 ? 128 : 32)) throw std::invalid_argument("bad prefix: " + network);

    // Each insert appends its own value, even an equal one. The reference encodes the index as
    // -(index + 2): index 0 becomes -2, index 1 becomes -3, which keeps -1 free to mean empty.
    data_.push_back(std::move(value));
    const std::int64_t dataRef = -static_cast<std::int64_t>(data_.size() - 1) - 2;
    std::size_t node = 0;
    for (int i = 0; i < depth; ++i) {
        // Bits are taken most significant first from byte i / 8. Only the record for the prefix's
        // last bit receives the data reference.
        int bit = (bytes[i / 8] >> (7 - i % 8)) & 1;
        if (i == depth - 1) {
            nodes_[node].record[bit] = dataRef;
            return;
        }
        std::int64_t next = nodes_[node].record[bit];
        if (next < 0) {
            // Empty, or a wider network to be split: both halves keep what it held.
            nodes_.push_back({{next, next}});
            next = static_cast<std::int64_t>(nodes_.size() - 1);
            nodes_[node].record[bit] = next;
        }
        node = static_cast<std::size_t>(next);
    }
}

// The data section is encoded first, so every value's offset is known before the tree records that
// point to it are written.
std::string MmdbWriter::bytes() const {
    std::string dataSection;
    std::vector<std::uint32_t> offsets;
    for (const auto& v : data_) {
        offsets.push_back(static_cast<std::uint32_t>(dataSection.size()));
        encode(dataSection, v);
    }
    const auto nodeCount = static_cast<std::uint32_t>(nodes_.size());
    std::string out;
    // Node indices stay as they are and empty becomes nodeCount. Data lands past the tree and
    // separator: with 5 nodes, a value at offset 12 becomes 5 + 16 + 12 = 33. Any value wider than
    // recordSize_ bits throws.
    auto recordValue = [&](std::int64_t r) {
        std::uint64_t v = r >= 0 ? static_cast<std::uint64_t>(r)
                          : r == -1 ? nodeCount
                                    : nodeCount + 16 + offsets[static_cast<std::size_t>(-(r + 2))];
        if (v >> recordSize_) throw std::invalid_argument("the database is too large for its record size");
        return v;
    };
    for (const Node& n : nodes_) {
        std::uint64_t left = recordValue(n.record[0]), right = recordValue(n.record[1]);
        if (recordSize_ == 28) {
            // The middle byte holds the top four bits of both records, the left's first.
            bigEndian(out, left & 0xffffff, 3);
            out += static_cast<char>(((left >> 24) << 4) | (right >> 24));
            bigEndian(out, right & 0xffffff, 3);
        } else {
            // 24- and 32-bit records take three or four whole bytes each, so six or eight bytes
            // per node.
            bigEndian(out, left, recordSize_ / 8);
            bigEndian(out, right, recordSize_ / 8);
        }
    }
    // The 16 zero bytes separating tree from data are what recordValue's +16 skips over.
    out.append(16, '\0');
    out += dataSection;

    // This is the metadata start marker that readers search for. The metadata follows it as one
    // map.
    out += "\xAB\xCD\xEFMaxMind.com";
    std::string meta;
    // The 9 must match the number of key/value pairs written below.
    control(meta, kMap, 9);
    stringValue(meta, "binary_format_major_version"), unsignedValue(meta, kUint16, 2);
    stringValue(meta, "binary_format_minor_version"), unsignedValue(meta, kUint16, 0);
    stringValue(meta, "build_epoch"), unsignedValue(meta, kUint64, buildEpoch_);
    stringValue(meta, "database_type"), stringValue(meta, type_);
    stringValue(meta, "description"), control(meta, kMap, 1), stringValue(meta, "en"), stringValue(meta, "test fixture");
    stringValue(meta, "ip_version"), unsignedValue(meta, kUint16, static_cast<std::uint64_t>(ipVersion_));
    stringValue(meta, "languages"), control(meta, kArray, 1), stringValue(meta, "en");
    stringValue(meta, "node_count"), unsignedValue(meta, kUint32, nodeCount);
    stringValue(meta, "record_size"), unsignedValue(meta, kUint16, static_cast<std::uint64_t>(recordSize_));
    return out + meta;
}

// Truncates any existing file. A failed open or write leaves the stream bad, and the check then
// throws.
void MmdbWriter::write(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string b = bytes();
    out.write(b.data(), static_cast<std::streamsize>(b.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Flat layout: eight top-level string or float fields, with postcode, state2 and timezone always
// empty.
MmdbValue flatCityRecord(const std::string& city, const std::string& state, const std::string& countryCode,
                         float latitude, float longitude) {
    return MmdbValue::Map{{"city", city},
                          {"country_code", countryCode},
                          {"latitude", MmdbValue::Float{latitude}},
                          {"longitude", MmdbValue::Float{longitude}},
                          {"postcode", ""},
                          {"state1", state},
                          {"state2", ""},
                          {"timezone", ""}};
}

// Names sit under "en" and coordinates go under location as doubles. geoname_id, accuracy_radius
// and the subdivision iso_code are fixed whatever the arguments.
MmdbValue nestedCityRecord(const std::string& city, const std::string& subdivision, const std::string& countryCode,
                           const std::string& countryName, double latitude, double longitude) {
    using Map = MmdbValue::Map;
    return Map{{"city", Map{{"geoname_id", std::uint32_t{1850147}}, {"names", Map{{"en", city}}}}},
               {"country", Map{{"iso_code", countryCode}, {"names", Map{{"en", countryName}}}}},
               {"location", Map{{"accuracy_radius", std::uint32_t{50}}, {"latitude", latitude}, {"longitude", longitude}}},
               {"subdivisions", MmdbValue::Array{Map{{"iso_code", "13"}, {"names", Map{{"en", subdivision}}}}}}};
}

}  // namespace vimbrel::test
