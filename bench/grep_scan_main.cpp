// Scans a file as the Search command does and prints the number of matching
// lines: grep_scan PATTERN FILE [READ_SIZE]. One event per matching line (the
// line is copied, as the map request does), the host pumped after every read;
// READ_SIZE (default: the scanner's own) to see what the read size costs.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/event_wait.h"
#include "platform/failure.h"
#include "platform/grep.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s PATTERN FILE [READ_SIZE]\n", argv[0]);
        return 2;
    }
    unsigned long long pumps = 0, matches = 0, bytes = 0;
    vimbrel::PollWait wait([&] { ++pumps; });
    vimbrel::TGrep grep;
    grep.Pattern = argv[1];
    grep.setWait(&wait);
    if (argc == 4) grep.setReadSize(std::strtoull(argv[3], nullptr, 10));
    std::string kept;
    grep.OnMatch = [&](vimbrel::TGrep&, vimbrel::RE_LineInfo_t& info) {
        ++matches;
        kept = info.Line;
        bytes += kept.size();
    };
    try {
        grep.Scan(argv[2]);
    } catch (const vimbrel::Failure& f) {
        std::fprintf(stderr, "%s\n", f.what());
        return 1;
    }
    std::printf("%llu\n", matches);
    std::fprintf(stderr, "pumps %llu, matched bytes %llu\n", pumps, bytes);
    return 0;
}
