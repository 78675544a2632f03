#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/http_server.h"
#include "service/location_service.h"

namespace vimbrel::service {

struct ServiceFlags {
    std::string listen = "127.0.0.1";
    std::uint16_t port = 8053;
    std::string publicHost;  // empty: derived from listen and the port bound
    std::string dataDir;
    std::string updateDir;  // preferred for the databases when it holds them all; empty: none
    std::vector<std::string> databases;  // empty: the two DB-IP files in dataDir
    std::string atlas;                   // empty: countries-110m.json in dataDir
    std::string cacheDir;                // the databases' copies shared by the instances; empty: a copy each
    int resolveTimeoutMs = 3000;
    int requestTimeoutMs = 10000;
    std::size_t maxConnections = 1000;
    std::size_t maxConnectionsPerClient = 64;
    int stopTimeoutMs = 10000;
    unsigned threads = 4;
    unsigned ioThreads = 0;  // 0: one per core
    TrustedFronts trustedFronts;  // whose X-Forwarded-For is believed
    std::string accessLog;        // empty: the request log goes to standard error
    bool help = false;
    bool version = false;
};

// Parses "--flag value" and "--flag=value". Throws Failure on an unknown flag
// or a bad value.
ServiceFlags parseServiceFlags(const std::vector<std::string>& args, const std::string& defaultDataDir,
                               const std::string& defaultUpdateDir = "", const std::string& defaultCacheDir = "");

std::string serviceUsage(const std::string& defaultDataDir, const std::string& defaultUpdateDir = "",
                         const std::string& defaultCacheDir = "");
std::string serviceVersion();  // "vimbrel-service " and the version

// The host:port that map links name when --public-host is not given: the
// listening address, or 127.0.0.1 when it listens on every address.
std::string defaultPublicHost(const std::string& listen, std::uint16_t port);

ServiceOptions serviceOptions(const ServiceFlags& flags);
// The database files the folder watch looks at (in both folders when the databases are not named).
std::vector<std::string> watchedDatabases(const ServiceFlags& flags);
ServerLimits serverLimits(const ServiceFlags& flags);

}  // namespace vimbrel::service
