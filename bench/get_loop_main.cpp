// Gets into a file, as the tool's clients do, timed inside the process (so a
// program's start-up, under wine wine's own, is not in the figure):
//   get_loop URL FILE CALLS         CALLS Gets by one client; prints the median
//                                   time of a call in microseconds
//   get_loop URL FILE CALLS plain   the same exchange over plain blocking
//                                   socket calls: what the system's sockets
//                                   cost alone (under wine, wine's)
// Built for Linux and for Windows alike: bench/windows_vs_linux.sh.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/median.h"
#include "bench/plain_exchange.h"
#include "platform/http_client.h"
#include "platform/resolver.h"
#include "platform/url.h"

namespace {

double medianMicroseconds(int calls, const std::function<void()>& call) {
    call();  // warm-up: the first call pays one-time costs
    std::vector<double> us;
    for (int c = 0; c < calls; ++c) {
        const auto start = std::chrono::steady_clock::now();
        call();
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    return vimbrel::bench::medianOf(std::move(us));
}

}  // namespace

int main(int argc, char** argv) {
    const bool plain = argc == 5 && std::string(argv[4]) == "plain";
    if ((argc != 4 && !plain) || std::atoi(argv[3]) < 1) {
        std::fprintf(stderr, "usage: %s URL FILE CALLS [plain]\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1], file = argv[2];
    try {
        vimbrel::TNMHTTP client;  // one client for all calls, as the window keeps its own
        client.TimeOut = 5000;
        client.Body = file;
        client.InputFileMode = true;
        const vimbrel::UrlParts parts = vimbrel::splitUrl(url);
        const std::string request = "GET " + parts.path + " HTTP/1.0\r\nHost: " + parts.host + "\r\n\r\n";
        in_addr address{};
        if (!vimbrel::parseDottedIpv4(parts.host, address)) throw std::runtime_error("the host must be a dotted IPv4 address");
        const auto get = [&] {
            client.Get(url);
            if (client.lastStatus() >= 299) throw std::runtime_error("status " + std::to_string(client.lastStatus()));
        };
        const auto plainGet = [&] {
            if (!vimbrel::bench::plainExchange(address, static_cast<std::uint16_t>(parts.port), request, &file))
                throw std::runtime_error("the plain exchange failed");
        };
        std::printf("%.1f\n", plain ? medianMicroseconds(std::atoi(argv[3]), plainGet)
                                    : medianMicroseconds(std::atoi(argv[3]), get));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
