/*
 * Counts requests and their latencies, and writes them as Prometheus text together with process
 * and build figures. RequestMetrics keeps per-endpoint atomic counters: record adds to them with
 * relaxed ordering, and writeTo reads them without a lock. MetricsWriter appends a HELP and a TYPE
 * line per family and one line per sample to a string that take hands over. writeProcessMetrics
 * reads /proc and getrlimit and leaves out any family it cannot read.
 */
#include "service/service_metrics.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#ifndef VIMBREL_VERSION
#error "VIMBREL_VERSION must be the project's version"
#endif

namespace vimbrel::service {

// Other, and any value outside the enum, gives "other".
const char* endpointName(Endpoint endpoint) {
    switch (endpoint) {
        case Endpoint::Location: return "location";
        case Endpoint::Json: return "json";
        case Endpoint::Map: return "map";
        case Endpoint::Index: return "index";
        case Endpoint::Healthz: return "healthz";
        case Endpoint::Metrics: return "metrics";
        case Endpoint::Other: break;
    }
    return "other";
}

void RequestMetrics::record(Endpoint endpoint, int status, std::chrono::steady_clock::duration elapsed) {
    PerEndpoint& e = endpoints_[static_cast<std::size_t>(endpoint)];
    // A status outside 100..599 is clamped into an end slot: 42 counts as 100 and 700 as 599.
    int slot = std::clamp(status, kLowestStatus, kLowestStatus + kStatusCount - 1) - kLowestStatus;
    // Relaxed ordering suffices because each counter stands alone; a reader may see the status
    // count, bucket and sum of one request at slightly different moments.
    e.byStatus[static_cast<std::size_t>(slot)].fetch_add(1, std::memory_order_relaxed);
    double seconds = std::chrono::duration<double>(elapsed).count();
    // lower_bound finds the first bound not below the time, so a time equal to a bound counts in
    // that bucket. For example, 0.003 s lands under 0.005 at index 3, and anything above 10 s
    // lands in the extra last slot at index 14.
    std::size_t bucket = static_cast<std::size_t>(std::lower_bound(kBuckets.begin(), kBuckets.end(), seconds) - kBuckets.begin());
    e.byBucket[bucket].fetch_add(1, std::memory_order_relaxed);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    // A negative duration adds nothing instead of wrapping the unsigned sum.
    e.nanoseconds.fetch_add(static_cast<std::uint64_t>(std::max<long long>(ns, 0)), std::memory_order_relaxed);
}

std::uint64_t RequestMetrics::requests(Endpoint endpoint, int status) const {
    // Unlike record, this does not clamp: a status outside 100..599 reads as 0.
    if (status < kLowestStatus || status >= kLowestStatus + kStatusCount) return 0;
    return endpoints_[static_cast<std::size_t>(endpoint)].byStatus[static_cast<std::size_t>(status - kLowestStatus)].load(
        std::memory_order_relaxed);
}

void RequestMetrics::writeTo(MetricsWriter& out) const {
    out.family("vimbrel_requests_total", "counter", "Requests answered, by endpoint and status code.");
    for (std::size_t i = 0; i < kEndpointCount; ++i) {
        const char* name = endpointName(static_cast<Endpoint>(i));
        for (int s = 0; s < kStatusCount; ++s) {
            std::uint64_t n = endpoints_[i].byStatus[static_cast<std::size_t>(s)].load(std::memory_order_relaxed);
            if (n) out.sample("vimbrel_requests_total", {{"endpoint", name}, {"code", std::to_string(kLowestStatus + s)}}, n);
        }
    }

    out.family("vimbrel_request_duration_seconds", "histogram",
               "Time from a whole request head to its answer handed to the system, by endpoint.");
    for (std::size_t i = 0; i < kEndpointCount; ++i) {
        const PerEndpoint& e = endpoints_[i];
        const char* name = endpointName(static_cast<Endpoint>(i));
        std::uint64_t total = 0;
        for (const auto& b : e.byBucket) total += b.load(std::memory_order_relaxed);
        if (total == 0) continue;  // an endpoint not asked for yet
        std::uint64_t cumulative = 0;
        // Buckets are written cumulatively, the last one as +Inf; %g prints the bounds as 0.0005,
        // 0.001 and so on up to 10.
        for (std::size_t b = 0; b <= kBuckets.size(); ++b) {
            cumulative += e.byBucket[b].load(std::memory_order_relaxed);
            char bound[32];
            if (b < kBuckets.size())
                std::snprintf(bound, sizeof bound, "%g", kBuckets[b]);
            else
                std::snprintf(bound, sizeof bound, "+Inf");
            out.sample("vimbrel_request_duration_seconds_bucket", {{"endpoint", name}, {"le", bound}}, cumulative);
        }
        out.sample("vimbrel_request_duration_seconds_sum", {{"endpoint", name}},
                   static_cast<double>(e.nanoseconds.load(std::memory_order_relaxed)) / 1e9);
        // count is the final cumulative value, the sum of the bucket loads just made, so it always
        // equals the +Inf bucket even while record runs. The sum was read separately and may be
        // out of step.
        out.sample("vimbrel_request_duration_seconds_count", {{"endpoint", name}}, cumulative);
    }
}

namespace {

// As the format wants a HELP text: backslash and line feed escaped.
std::string escapeHelp(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// As the format wants a label value: backslash, double quote and line feed escaped.
std::string escapeLabel(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// The fields of /proc/self/stat after the command name, which may hold
// spaces and parentheses itself: the first is the state (field 3).
std::vector<std::string> ownStatFields() {
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // rfind finds the parenthesis that closes the command name even when the name holds one
    // itself, so the rest splits on white space alone. An unreadable file gives no fields.
    std::size_t close = text.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(text.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields;
}

std::optional<double> bootTime() {
    std::ifstream in("/proc/stat");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("btime ", 0) == 0) return std::stod(line.substr(6));
    return std::nullopt;
}

std::optional<std::uint64_t> openDescriptors() {
    std::error_code ec;
    std::uint64_t n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
    // The iterator holds the directory open, and that descriptor shows among the entries, hence
    // the minus one; a count of 0 gives nothing rather than wrapping.
    if (ec || n == 0) return std::nullopt;
    return n - 1;  // the listing's own
}

}  // namespace

void writeProcessMetrics(MetricsWriter& out) {
    const std::vector<std::string> stat = ownStatFields();
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    // Fields 14, 15 (utime, stime), 22 (starttime), 23 (vsize) and 24 (rss), counted from 3.
    if (stat.size() > 21 && ticks > 0) {
        // Index i holds field i + 3, so stat[11] and stat[12] are utime and stime; both are in
        // clock ticks, hence the division by ticks.
        const double cpu = (std::stod(stat[11]) + std::stod(stat[12])) / ticks;
        out.family("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.");
        out.sample("process_cpu_seconds_total", {}, cpu);
        out.family("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
        out.sample("process_virtual_memory_bytes", {}, static_cast<std::uint64_t>(std::stoull(stat[20])));
        out.family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
        // rss is counted in pages, so it is multiplied by the page size.
        out.sample("process_resident_memory_bytes", {},
                   static_cast<std::uint64_t>(std::stoull(stat[21]) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE))));
        if (auto boot = bootTime()) {
            out.family("process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.");
            // starttime is in ticks since boot: btime 1000, starttime 500 and 100 ticks a second
            // give 1005.
            out.sample("process_start_time_seconds", {}, *boot + std::stod(stat[19]) / ticks);
        }
    }
    if (auto fds = openDescriptors()) {
        out.family("process_open_fds", "gauge", "Number of open file descriptors.");
        out.sample("process_open_fds", {}, *fds);
    }
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        out.family("process_max_fds", "gauge", "Maximum number of open file descriptors.");
        out.sample("process_max_fds", {}, static_cast<std::uint64_t>(limit.rlim_cur));
    }
}

const char* serviceVersionNumber() {
    // VIMBREL_VERSION comes from the build; the #error above stops compilation without it.
    return VIMBREL_VERSION;
}

void writeBuildInfo(MetricsWriter& out) {
    out.family("vimbrel_build_info", "gauge", "The version of the running service; always 1.");
    out.sample("vimbrel_build_info", {{"version", serviceVersionNumber()}}, std::uint64_t{1});
}

void MetricsWriter::family(const std::string& name, const char* type, const std::string& help) {
    text_ += "# HELP " + name + " " + escapeHelp(help) + "\n";
    text_ += "# TYPE " + name + " " + type + "\n";
}

void MetricsWriter::labels(const Labels& labels) {
    if (labels.empty()) return;
    text_ += '{';
    for (std::size_t i = 0; i < labels.size(); ++i)
        text_ += (i ? "," : "") + labels[i].first + "=\"" + escapeLabel(labels[i].second) + "\"";
    text_ += '}';
}

void MetricsWriter::sample(const std::string& name, const Labels& l, double value) {
    // The shortest text that reads back as the same double: a timestamp keeps its fraction of a second.
    char text[40];
    // Without a format argument, to_chars writes the shortest form that reads back as the same
    // double; 40 characters hold any such form.
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    text_ += name;
    labels(l);
    text_ += ' ';
    text_.append(text, end);
    text_ += '\n';
}

void MetricsWriter::sample(const std::string& name, const Labels& l, std::uint64_t value) {
    text_ += name;
    labels(l);
    text_ += " " + std::to_string(value) + "\n";
}

}  // namespace vimbrel::service
