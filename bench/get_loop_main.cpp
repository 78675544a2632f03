// Gets into a file, as the tool's clients do, timed inside the process (so a
// program's start-up, under wine wine's own, is not in the figure):
//   get_loop URL FILE CALLS     CALLS Gets by one client; prints the median
//                               time of a call in microseconds
// Built for Linux and for Windows alike: bench/windows_vs_linux.sh.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/http_client.h"

int main(int argc, char** argv) {
    if (argc != 4 || std::atoi(argv[3]) < 1) {
        std::fprintf(stderr, "usage: %s URL FILE CALLS\n", argv[0]);
        return 2;
    }
    try {
        vimbrel::TNMHTTP client;  // one client for all calls, as the window keeps its own
        client.TimeOut = 5000;
        client.Body = argv[2];
        client.InputFileMode = true;
        const auto get = [&] {
            client.Get(argv[1]);
            if (client.lastStatus() >= 299) throw std::runtime_error("status " + std::to_string(client.lastStatus()));
        };
        get();  // warm-up: the first call pays one-time costs
        std::vector<double> us;
        for (int c = std::atoi(argv[3]); c > 0; --c) {
            const auto start = std::chrono::steady_clock::now();
            get();
            us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(us.begin(), us.end());
        const std::size_t n = us.size();
        std::printf("%.1f\n", n % 2 ? us[n / 2] : (us[n / 2 - 1] + us[n / 2]) / 2);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
