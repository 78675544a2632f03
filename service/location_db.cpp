#include "service/location_db.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <vector>

#include <maxminddb.h>
#include <openssl/evp.h>

#include "platform/failure.h"
#include "platform/file_io.h"
#include "platform/file_open.h"
#include "platform/retry_eintr.h"
#include "platform/unique_fd.h"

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

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The file's bytes in a memory file of this process, sealed against every
// change. libmaxminddb can only open a named file, which it maps shared: a
// map of the data file itself shows every later write into that file, and a
// cut file raises SIGBUS on the next lookup past its new end (a private map
// is no better against a cut). The sealed copy is opened by its /proc name
// and stays what it was read as, whatever happens to the file.
UniqueFd sealedCopy(const std::string& path) {
    UniqueFd file = openForReading(path);
    if (!file) throw Failure("location database " + path + " cannot be read: " + std::strerror(errno));
    UniqueFd copy(::memfd_create("vimbrel-location-db", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!copy) throw Failure(systemError("no memory file for location database " + path));
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = retryOnEintr([&] { return ::read(file.get(), buffer.data(), buffer.size()); });
        if (n < 0) throw Failure(systemError("location database " + path + " cannot be read"));
        if (n == 0) break;
        if (!writeAll(copy.get(), buffer.data(), static_cast<std::size_t>(n)))
            throw Failure(systemError("location database " + path + " does not fit in memory"));
    }
    if (::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        throw Failure(systemError("the copy of location database " + path + " cannot be sealed"));
    return copy;
}

// --- The copy shared by the instances on a host -------------------------------------
//
// Each instance reads the file once (as for its own copy) into an unnamed
// file of the copy folder while hashing it, and names that file by its
// SHA-256 unless a copy of that name is there already. The folder (0700) and
// the copies (0400) are the service user's alone; a copy only ever gets its
// name once it is whole and synced. Each instance holds a shared flock on the
// copies it maps; a copy that no one holds is removed when any instance takes
// a database, so a release replaced on every instance goes.

struct DigestFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string hex(const unsigned char* bytes, unsigned int n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned int i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// Copies `path` into an unnamed file of `dir`; returns it and its SHA-256 in hex.
std::pair<UniqueFd, std::string> hashedCopy(const std::string& path, int dir, const std::string& dirName) {
    UniqueFd file = openForReading(path);
    if (!file) throw Failure("location database " + path + " cannot be read: " + std::strerror(errno));
    UniqueFd copy(::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0400));
    if (!copy) throw Failure(systemError("no copy of location database " + path + " can be made in " + dirName));
    std::unique_ptr<EVP_MD_CTX, DigestFree> sha(EVP_MD_CTX_new());
    if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1) throw Failure("SHA-256 is not available");
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = retryOnEintr([&] { return ::read(file.get(), buffer.data(), buffer.size()); });
        if (n < 0) throw Failure(systemError("location database " + path + " cannot be read"));
        if (n == 0) break;
        EVP_DigestUpdate(sha.get(), buffer.data(), static_cast<std::size_t>(n));
        if (!writeAll(copy.get(), buffer.data(), static_cast<std::size_t>(n)))
            throw Failure(systemError("the copy of location database " + path + " cannot be written in " + dirName));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(sha.get(), digest, &length);
    return {std::move(copy), hex(digest, length)};
}

// Removes every copy no instance holds, but `keep`.
void removeUnheldCopies(int dir, const std::string& keep) {
    UniqueFd listing(::dup(dir));
    DIR* d = listing ? ::fdopendir(listing.release()) : nullptr;
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != keep && name.size() == 64 + 5 && name.compare(64, 5, ".mmdb") == 0) names.push_back(name);
    }
    ::closedir(d);
    for (const auto& name : names) {
        UniqueFd f(::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (f && ::flock(f.get(), LOCK_EX | LOCK_NB) == 0) ::unlinkat(dir, name.c_str(), 0);
    }
}

// The shared copy of `path` in `dirName`, open read-only and held (flock shared).
UniqueFd sharedCopy(const std::string& path, const std::string& dirName) {
    if (::mkdir(dirName.c_str(), 0700) != 0 && errno != EEXIST)
        throw Failure(systemError("the copy folder " + dirName + " cannot be made"));
    UniqueFd dir(::open(dirName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) throw Failure(systemError("the copy folder " + dirName + " cannot be opened"));
    struct stat ds{};
    if (::fstat(dir.get(), &ds) != 0 || ds.st_uid != ::geteuid() || (ds.st_mode & 077) != 0)
        throw Failure("the copy folder " + dirName + " must be the service user's alone (mode 0700)");
    auto [copy, digest] = hashedCopy(path, dir.get(), dirName);
    const std::string name = digest + ".mmdb";
    for (int attempt = 0; attempt < 3; ++attempt) {
        UniqueFd held(::openat(dir.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!held) {
            if (::fsync(copy.get()) != 0) throw Failure(systemError("the copy of " + path + " cannot be written"));
            std::string self = "/proc/self/fd/" + std::to_string(copy.get());
            if (::linkat(AT_FDCWD, self.c_str(), dir.get(), name.c_str(), AT_SYMLINK_FOLLOW) != 0 && errno != EEXIST)
                throw Failure(systemError("the copy of " + path + " cannot be named in " + dirName));
            continue;  // opened by its name on the next round, as any instance's
        }
        if (::flock(held.get(), LOCK_SH) != 0) throw Failure(systemError("the copy of " + path + " cannot be held"));
        struct stat st{};
        if (::fstat(held.get(), &st) != 0) throw Failure(systemError("the copy of " + path + " cannot be read"));
        if (st.st_nlink == 0) continue;  // removed as unheld between the open and the lock
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0222) != 0)
            throw Failure("the copy " + dirName + "/" + name + " is not a read-only file of the service user's");
        removeUnheldCopies(dir.get(), name);
        return held;
    }
    throw Failure("the copy of " + path + " in " + dirName + " keeps being removed");
}

// --- The whole-database check -----------------------------------------------------------
//
// libmaxminddb checks the metadata at open and each record only as a lookup
// reaches it. Here every node the search tree can reach is read over its
// bytes, every path through it must end within the address's bits, and every
// data record it points to must decode.

struct TreeShape {
    const std::uint8_t* nodes;
    std::uint32_t nodeCount;
    std::uint16_t recordSize;  // bits: 24, 28 or 32
    std::uint32_t dataSize;
    int addressBits;           // 32 or 128
};

std::uint32_t uint24At(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

// The left (side 0) or right (side 1) record of a node.
std::uint32_t recordOf(const TreeShape& tree, std::uint32_t node, int side) {
    const std::uint8_t* p = tree.nodes + std::size_t{node} * tree.recordSize / 4;
    switch (tree.recordSize) {
    case 24: return uint24At(p + 3 * side);
    case 28:
        return side == 0 ? ((std::uint32_t{p[3]} & 0xf0) << 20) | uint24At(p)
                         : ((std::uint32_t{p[3]} & 0x0f) << 24) | uint24At(p + 4);
    default: {
        const std::uint8_t* q = p + 4 * side;
        return (std::uint32_t{q[0]} << 24) | (std::uint32_t{q[1]} << 16) | (std::uint32_t{q[2]} << 8) | q[3];
    }
    }
}

TreeShape treeShape(const MMDB_s& db) {
    const auto& m = db.metadata;
    if (m.record_size != 24 && m.record_size != 28 && m.record_size != 32)
        throw Failure("its records are " + std::to_string(m.record_size) + " bits; 24, 28 or 32 are known");
    if (m.ip_version != 4 && m.ip_version != 6)
        throw Failure("it is for IP version " + std::to_string(m.ip_version) + "; 4 or 6 are known");
    if (m.node_count == 0) throw Failure("its search tree has no nodes");
    std::uint64_t treeBytes = std::uint64_t{m.node_count} * m.record_size / 4;
    if (treeBytes + 16 > static_cast<std::uint64_t>(db.file_size))
        throw Failure("its search tree is longer than the file");
    const std::uint8_t* separator = db.file_content + treeBytes;
    for (int i = 0; i < 16; ++i)
        if (separator[i] != 0) throw Failure("the 16 zero bytes after its search tree are not zero");
    return {db.file_content, m.node_count, m.record_size, db.data_section_size, m.ip_version == 6 ? 128 : 32};
}

// Walks the tree depth first. A node's height (the most bits a lookup from it
// can still take) is kept once known, so a node reached again (an IPv6
// database's IPv4 aliases all lead to one subtree) is not walked again.
// Returns the data section offsets the tree points to, each once.
std::vector<std::uint32_t> walkSearchTree(const TreeShape& tree) {
    constexpr std::uint8_t kUnknown = 0xff;
    std::vector<std::uint8_t> height(tree.nodeCount, kUnknown);
    std::vector<bool> dataSeen(tree.dataSize, false);
    std::vector<std::uint32_t> offsets;

    struct Step {
        std::uint32_t node;
        int side;            // the record to look at next
        std::uint8_t height; // the most taken below this node so far
    };
    std::vector<Step> path{{0, 0, 0}};
    auto treeFault = [](std::uint32_t node, const std::string& what) {
        return Failure("its search tree is damaged: node " + std::to_string(node) + " " + what);
    };
    while (!path.empty()) {
        Step& step = path.back();
        if (step.side == 2) {
            height[step.node] = step.height;
            std::uint8_t h = static_cast<std::uint8_t>(step.height + 1);
            path.pop_back();
            if (!path.empty()) path.back().height = std::max(path.back().height, h);
            continue;
        }
        std::uint32_t record = recordOf(tree, step.node, step.side++);
        int bitsTaken = static_cast<int>(path.size());  // the bit this record answers is the path's last
        if (record < tree.nodeCount) {
            if (height[record] != kUnknown) {
                if (bitsTaken + 1 + height[record] > tree.addressBits)
                    throw treeFault(step.node, "leads on past the address's " + std::to_string(tree.addressBits) + " bits");
                step.height = std::max<std::uint8_t>(step.height, static_cast<std::uint8_t>(height[record] + 1));
                continue;
            }
            if (bitsTaken >= tree.addressBits)
                throw treeFault(step.node, "leads on past the address's " + std::to_string(tree.addressBits) +
                                               " bits (or round in a loop)");
            path.push_back({record, 0, 0});
        } else if (record > tree.nodeCount) {
            std::uint64_t offset = std::uint64_t{record} - tree.nodeCount - 16;
            if (record - tree.nodeCount < 16 || offset >= tree.dataSize)
                throw treeFault(step.node, "points outside the data section");
            if (!dataSeen[offset]) {
                dataSeen[offset] = true;
                offsets.push_back(static_cast<std::uint32_t>(offset));
            }
        }
    }
    return offsets;
}

// Decodes each record whole, maps, arrays and pointers within it included.
void decodeDataRecords(MMDB_s& db, const std::vector<std::uint32_t>& offsets) {
    for (std::uint32_t offset : offsets) {
        MMDB_entry_s entry{&db, offset};
        MMDB_entry_data_list_s* list = nullptr;
        int rc = MMDB_get_entry_data_list(&entry, &list);
        MMDB_free_entry_data_list(list);
        if (rc != MMDB_SUCCESS)
            throw Failure("its data record at offset " + std::to_string(offset) + " does not decode: " + MMDB_strerror(rc));
    }
}

void checkWholeDatabase(MMDB_s& db) {
    decodeDataRecords(db, walkSearchTree(treeShape(db)));
}

}  // namespace

LocationDb::LocationDb(const std::string& path, const std::string& copyDir)
    : db_(std::make_unique<MMDB_s>()), fileName_(std::filesystem::path(path).filename().string()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw Failure("location database " + path + " is missing (scripts/fetch-data.sh fetches it)");
    UniqueFd copy = copyDir.empty() ? sealedCopy(path) : sharedCopy(path, copyDir);
    // libmaxminddb maps the copy and closes its own descriptor; the map keeps the copy.
    std::string copyName = "/proc/self/fd/" + std::to_string(copy.get());
    int rc = MMDB_open(copyName.c_str(), MMDB_MODE_MMAP, db_.get());
    if (rc != MMDB_SUCCESS) throw Failure("location database " + path + " cannot be used: " + MMDB_strerror(rc));
    try {
        checkWholeDatabase(*db_);
    } catch (const Failure& e) {
        MMDB_close(db_.get());
        throw Failure("location database " + path + " is damaged: " + e.what());
    }
    if (!copyDir.empty()) sharedCopy_ = std::move(copy);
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

LocationDbSet::LocationDbSet(const std::vector<std::string>& paths, const std::string& copyDir) {
    if (paths.empty()) throw Failure("no location database given");
    for (const auto& p : paths) dbs_.push_back(std::make_unique<LocationDb>(p, copyDir));
}

std::optional<Place> LocationDbSet::lookup(const IpAddress& address) const {
    for (const auto& db : dbs_)
        if (auto place = db->lookup(address)) return place;
    return std::nullopt;
}

}  // namespace vimbrel::service
