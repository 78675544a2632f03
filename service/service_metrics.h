#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vimbrel::service {

// The kinds of request the service tells apart in its metrics.
enum class Endpoint { Location, Json, Map, Index, Healthz, Metrics, Other };
inline constexpr std::size_t kEndpointCount = 7;
const char* endpointName(Endpoint endpoint);

class MetricsWriter;

// Requests by endpoint and status, and how long they took; lock-free, for
// the I/O threads to count on and any thread to read.
class RequestMetrics {
public:
    // Upper bounds of the latency buckets, in seconds.
    static constexpr std::array<double, 14> kBuckets{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                     0.1,    0.25,  0.5,    1,     2.5,  5,     10};

    void record(Endpoint endpoint, int status, std::chrono::steady_clock::duration elapsed);
    std::uint64_t requests(Endpoint endpoint, int status) const;

    void writeTo(MetricsWriter& out) const;

private:
    static constexpr int kLowestStatus = 100, kStatusCount = 500;  // 100..599
    struct PerEndpoint {
        std::array<std::atomic<std::uint64_t>, kStatusCount> byStatus{};
        std::array<std::atomic<std::uint64_t>, kBuckets.size() + 1> byBucket{};  // the last: above every bound
        std::atomic<std::uint64_t> nanoseconds{0};
    };
    std::array<PerEndpoint, kEndpointCount> endpoints_{};
};

// The Prometheus text exposition format, version 0.0.4: each family is a
// "# HELP" and a "# TYPE" line and then its samples.
class MetricsWriter {
public:
    using Labels = std::vector<std::pair<std::string, std::string>>;

    void family(const std::string& name, const char* type, const std::string& help);
    void sample(const std::string& name, const Labels& labels, double value);
    void sample(const std::string& name, const Labels& labels, std::uint64_t value);
    std::string take() { return std::move(text_); }

private:
    void labels(const Labels& labels);
    std::string text_;
};

// The process's own, under the names Prometheus clients use: resident and
// virtual memory, CPU seconds, open and allowed descriptors, start time.
// Read from /proc; a family that cannot be read is left out.
void writeProcessMetrics(MetricsWriter& out);

// vimbrel_build_info{version="..."} 1
void writeBuildInfo(MetricsWriter& out);
const char* serviceVersionNumber();

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace vimbrel::service
