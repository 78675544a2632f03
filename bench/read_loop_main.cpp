// The floor under the line scan: reads a file front to back in reads of the
// scanner's size into one buffer, and nothing else; prints the bytes read.
//   read_loop FILE
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/grep.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    constexpr std::size_t size = vimbrel::TGrep::DefaultReadSize;
    const auto buffer = std::make_unique<unsigned char[]>(size);
    unsigned long long total = 0;
    for (ssize_t got; (got = ::read(fd, buffer.get(), size)) != 0; total += static_cast<unsigned long long>(got)) {
        if (got < 0) {
            std::perror(argv[1]);
            return 1;
        }
    }
    ::close(fd);
    std::printf("%llu\n", total);
    return 0;
}
