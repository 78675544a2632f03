// In-process figures for the line scanner: the whole scan of a generated page
// (kept in the page cache), and the whole-buffer kernels on one read's worth.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/testdata/page_maker.h"
#include "platform/event_wait.h"
#include "platform/grep.h"
#include "platform/line_scan.h"

namespace {

// The literal pattern BM_Scan searches for, and also the base passed to makePage when the page is
// generated.
const std::string mapBase = "http://127.0.0.1:8053/";

// One generated page for the whole run, removed at exit.
struct Page {
    std::string path;
    // 64 MiB (64 << 20 = 67108864 bytes), which is also the figure SetBytesProcessed charges for
    // each scan.
    std::uint64_t bytes = 64ull << 20;
    Page() {
        // mkstemp fills in the XXXXXX in place, so after the call `name` holds the path that is
        // kept below and removed in the destructor.
        char name[] = "/tmp/vimbrel-bench-grep-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        std::FILE* out = fdopen(fd, "wb");
        vimbrel::bench::makePage(out, bytes, mapBase);
        std::fclose(out);
        path = name;
    }
    ~Page() { std::remove(path.c_str()); }
    // One read of DefaultReadSize bytes, starting a third of the way into the file; it comes back
    // shorter only if the file ends before the read is full.
    std::string chunk() const {
        std::string s(vimbrel::TGrep::DefaultReadSize, '\0');
        std::FILE* in = std::fopen(path.c_str(), "rb");
        std::fseek(in, static_cast<long>(bytes / 3), SEEK_SET);
        s.resize(std::fread(s.data(), 1, s.size(), in));
        std::fclose(in);
        return s;
    }
};

// Built on first use and shared by every benchmark, so the page is written once per run and
// removed when statics are destroyed at exit.
const Page& page() {
    static const Page p;
    return p;
}

void BM_Scan(benchmark::State& state) {
    const Page& p = page();
    std::uint64_t pumps = 0, matches = 0;
    vimbrel::PollWait wait([&] { ++pumps; });
    vimbrel::TGrep grep;
    grep.Pattern = mapBase;
    grep.setWait(&wait);
    // Counts each callback whose line is non-empty; the total is divided by the iteration count
    // for the matches/scan counter.
    grep.OnMatch = [&](vimbrel::TGrep&, vimbrel::RE_LineInfo_t& info) { matches += !info.Line.empty(); };
    for (auto _ : state) grep.Scan(p.path);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes));
    state.counters["matches/scan"] = static_cast<double>(matches) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond);

// range(0): 0 portable, 1 AVX2 (portable where the CPU has none).
const vimbrel::linescan::Kernels& kernelsFor(const benchmark::State& state) {
    // Returns null where the CPU lacks AVX2, and then Arg(1) falls back to the portable kernels,
    // so both rows time the same code.
    const auto* avx2 = vimbrel::linescan::avx2Kernels();
    return state.range(0) && avx2 ? *avx2 : vimbrel::linescan::portableKernels();
}

void BM_FindLiteral(benchmark::State& state) {
    const std::string chunk = page().chunk();
    const auto& k = kernelsFor(state);
    const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
    const std::string anchor = "http://127";  // the map base's longest run without "."
    const auto* a = reinterpret_cast<const unsigned char*>(anchor.data());
    for (auto _ : state) {
        std::size_t hits = 0;
        // Each search resumes one byte past the start of the last hit (at += off + 1), so
        // overlapping hits are counted too; the loop ends when findLiteral returns npos.
        for (std::size_t at = 0, off; at < chunk.size(); at += off + 1, ++hits)
            if ((off = k.findLiteral(p + at, chunk.size() - at, a, anchor.size())) == vimbrel::linescan::npos) break;
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_FindLiteral)->ArgName("avx2")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
