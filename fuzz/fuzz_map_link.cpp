// The map-link rule: the map link prefix, the line from the first "/mark" on
// less the "/", less the line's last two bytes. Input: one byte for the map
// base's length, the base, then the matched line.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "lookup/location_query.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vimbrel;
    fuzz::Bytes in(data, size);
    const std::string base = in.take(in.byte() % 64);
    const std::string line = in.rest();

    const std::string prefix = mapLinkPrefix(base);
    fuzz::require(prefix == base + "map/color=1/border=1lat=35.70000/lon=139.76700/", "map link prefix changed");

    std::string s = line;
    const std::size_t k = s.find("/mark");
    if (k != std::string::npos) s = s.substr(k + 1);
    std::string want = prefix + s;
    want.resize(want.size() - 2);  // the prefix alone is far longer than two bytes

    const std::string got = buildMapLink(base, line);
    fuzz::require(got == want, "map link differs", fuzz::shown(got) + " vs " + fuzz::shown(want));
    return 0;
}
