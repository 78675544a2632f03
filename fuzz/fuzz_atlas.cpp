// TopoJSON decoding of the service's map data, then drawing what it gave:
// only Failure leaves the decoder, and a decoded atlas draws in bounded time
// (the fuzzer's timeout catches a hang).
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/failure.h"
#include "service/atlas.h"
#include "service/map_render.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vimbrel;
    const std::string_view json(reinterpret_cast<const char*>(data), size);
    service::Atlas atlas;
    try {
        atlas = service::parseAtlas(json);
    } catch (const Failure& e) {
        fuzz::require(*e.what() != '\0', "a Failure without text");
        return 0;
    }
    for (double centre : {0.0, 139.767}) {
        const service::IndexedImage image = service::renderBaseMap(atlas, centre, true);
        fuzz::require(image.pixels.size() == static_cast<std::size_t>(service::kMapWidth * service::kMapHeight),
                      "base map of the wrong size");
    }
    return 0;
}
