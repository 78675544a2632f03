// The map service's parameter parsing, as reached from any request for
// /map/...: only Failure leaves it, and what it accepts lies in range.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/failure.h"
#include "service/map_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vimbrel;
    const std::string_view segments(reinterpret_cast<const char*>(data), size);
    service::MapRequest r;
    try {
        r = service::parseMapRequest(segments);
    } catch (const Failure& e) {
        fuzz::require(*e.what() != '\0', "a Failure without text");
        return 0;
    }
    const auto within = [](double v, double limit) { return std::isfinite(v) && v >= -limit && v <= limit; };
    fuzz::require(within(r.lat, 90) && within(r.lon, 180), "centre out of range", fuzz::shown(segments));
    fuzz::require(r.marks.size() <= service::kMaxMarks, "more marks than allowed");
    for (const service::Mark& m : r.marks)
        fuzz::require(within(m.lat, 90) && within(m.lon, 180), "mark out of range", fuzz::shown(segments));
    return 0;
}
