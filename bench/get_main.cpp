// One GET into a file, as the tool's clients do it:
//   get URL FILE                  one Get: the counterpart of `curl -s -o FILE URL`
//                                 for bench/get_vs_curl.sh
//   get URL FILE raw              the bare socket loop instead, the body dropped
//   get URL FILE ROUNDS CALLS     in this process, ROUNDS rounds of CALLS calls
//                                 each of: Get; Get with the body dropped; the same exchange over a plain
//                                 blocking socket, the body written to FILE.plain
//                                 by open (truncating), write, close; the plain
//                                 exchange alone, the body dropped; and the bare
//                                 socket loop (rawget): blocking calls, the answer
//                                 read into one 64 KB buffer and dropped as it
//                                 comes. The order turns
//                                 from round to round; prints each one's median
//                                 time per call in every round, then the median
//                                 and range over the rounds (bench/get_vs_socket.sh).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/median.h"
#include "bench/plain_exchange.h"
#include "platform/failure.h"
#include "platform/http_client.h"
#include "platform/resolver.h"
#include "platform/url.h"

namespace {

using Clock = std::chrono::steady_clock;

using vimbrel::bench::medianOf;

// The parts of a URL the plain exchanges need: address, port, request.
struct Plain {
    in_addr address{};
    std::uint16_t port = 0;
    std::string request;
};

std::optional<Plain> plainOf(const std::string& url) {
    const vimbrel::UrlParts parts = vimbrel::splitUrl(url);
    Plain plain;
    if (!vimbrel::parseDottedIpv4(parts.host, plain.address)) {
        std::fprintf(stderr, "the host must be a dotted IPv4 address\n");
        return std::nullopt;
    }
    plain.port = static_cast<std::uint16_t>(parts.port);
    plain.request = "GET " + parts.path + " HTTP/1.0\r\nHost: " + parts.host + "\r\n\r\n";
    return plain;
}

int inProcess(const std::string& url, const std::string& file, int rounds, int calls) {
    const std::optional<Plain> plain = plainOf(url);
    if (!plain) return 2;
    const auto& [address, port, request] = *plain;
    const std::string plainFile = file + ".plain";

    vimbrel::TNMHTTP client;  // one client for all calls, as the window keeps its own
    client.TimeOut = 5000;
    client.Body = file;
    client.InputFileMode = true;
    vimbrel::TNMHTTP dropping;  // the same, the body dropped: what the file costs Get
    dropping.TimeOut = 5000;

    struct Kind {
        const char* name;
        std::function<bool()> call;
        std::vector<double> roundMedians;
    };
    std::vector<Kind> kinds = {
        {"Get", [&] {
             client.Get(url);
             return client.lastStatus() < 299;
         }, {}},
        {"Get-no-file", [&] {
             dropping.Get(url);
             return dropping.lastStatus() < 299;
         }, {}},
        {"plain+file", [&] { return vimbrel::bench::plainExchange(address, port, request, &plainFile); }, {}},
        {"plain", [&] { return vimbrel::bench::plainExchange(address, port, request, nullptr); }, {}},
        {"rawget", [&] { return vimbrel::bench::rawGet(address, port, request); }, {}},
    };
    for (Kind& k : kinds)  // warm-up: the first call of each pays one-time costs
        if (!k.call()) return 1;
    for (int r = 0; r < rounds; ++r) {
        std::printf("round %d:", r + 1);
        for (std::size_t j = 0; j < kinds.size(); ++j) {
            Kind& k = kinds[(j + static_cast<std::size_t>(r)) % kinds.size()];
            std::vector<double> us;
            for (int c = 0; c < calls; ++c) {
                const auto start = Clock::now();
                if (!k.call()) {
                    std::fprintf(stderr, "%s failed\n", k.name);
                    return 1;
                }
                us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
            k.roundMedians.push_back(medianOf(us));
        }
        for (const Kind& k : kinds) std::printf("  %s %.1f us", k.name, k.roundMedians.back());
        std::printf("\n");
    }
    const auto summary = [](const char* name, std::vector<double> v, const char* unit) {
        std::sort(v.begin(), v.end());
        std::printf("%-22s median %8.3f%s (%.3f to %.3f) over %zu rounds\n", name, medianOf(v), unit, v.front(), v.back(),
                    v.size());
    };
    for (const Kind& k : kinds) summary(k.name, k.roundMedians, " us");
    std::vector<double> toFile, toSocket, toRaw;
    for (int r = 0; r < rounds; ++r) {
        toFile.push_back(kinds[0].roundMedians[r] / kinds[2].roundMedians[r]);
        toSocket.push_back(kinds[0].roundMedians[r] / kinds[3].roundMedians[r]);
        toRaw.push_back(kinds[0].roundMedians[r] / kinds[4].roundMedians[r]);
    }
    summary("Get / plain+file", toFile, "x");
    summary("Get / plain", toSocket, "x");
    summary("Get / rawget", toRaw, "x");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool raw = argc == 4 && std::string(argv[3]) == "raw";
    if (argc != 3 && argc != 5 && !raw) {
        std::fprintf(stderr, "usage: %s URL FILE [ROUNDS CALLS | raw]\n", argv[0]);
        return 2;
    }
    try {
        if (argc == 5) return inProcess(argv[1], argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
        if (raw) {
            const std::optional<Plain> plain = plainOf(argv[1]);
            return plain && vimbrel::bench::rawGet(plain->address, plain->port, plain->request) ? 0 : 1;
        }
        vimbrel::TNMHTTP client;
        client.TimeOut = 5000;
        client.Body = argv[2];
        client.InputFileMode = true;
        client.Get(argv[1]);
        return client.lastStatus() < 299 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
