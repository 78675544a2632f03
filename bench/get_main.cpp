// One GET into a file, as the tool's clients do it: get URL FILE. The
// counterpart of `curl -s -o FILE URL` for bench/get_vs_curl.sh.
#include <cstdio>
#include <string>

#include "platform/failure.h"
#include "platform/http_client.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL FILE\n", argv[0]);
        return 2;
    }
    vimbrel::TNMHTTP client;
    client.TimeOut = 5000;
    client.Body = argv[2];
    client.InputFileMode = true;
    try {
        client.Get(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return client.lastStatus() < 299 ? 0 : 1;
}
