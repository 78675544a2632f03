// Writes a generated location page: make_page FILE BYTES MAP_BASE
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/testdata/page_maker.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FILE BYTES MAP_BASE\n", argv[0]);
        return 2;
    }
    // Binary mode keeps the page bytes unchanged wherever line ends would be translated.
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    // The size is parsed in base 10, and text that is not a number gives 0. The returned map count
    // is printed only on success.
    const std::uint64_t maps = vimbrel::bench::makePage(out, std::strtoull(argv[2], nullptr, 10), argv[3]);
    // A failing fclose can mean buffered bytes never reached the file.
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(maps));
    return 0;
}
