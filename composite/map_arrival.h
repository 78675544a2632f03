#pragma once

#include <functional>
#include <string>

#include "platform/bitmap.h"

namespace vimbrel {

// The darken blend: the composite with the per-channel unsigned minimum of map
// and composite over the map's own size, stopping at the composite's edge, as
// a new picture (the composite stays as it is); the new picture takes over
// `spare`'s memory when it has the size.
Bitmap24 darkened(const Bitmap24& composite, const Bitmap24& map, Bitmap24 spare = {});

// Where the map arrival shows its pictures: each gets a copy to keep.
struct MapPanes {
    std::function<void(const Bitmap24&)> showMap;        // upper pane
    std::function<void(const Bitmap24&)> showComposite;  // lower pane
};

// The pictures an arrival replaced, kept for the next arrival to write its new
// ones into, so that each one does not fault fresh memory in (Bitmap24::forOverwrite).
struct ArrivalSpares {
    Bitmap24 map, composite;
};

// The map client's success handler: for command code 0, decode the map file into
// mapBitmap, show it, blend it into composite, show that. Any failure ends it
// silently (ignoringFailures), leaving panes, mapBitmap and composite as they
// were; Cancelled out of a pane passes on.
// With `spares`, the new pictures are made in their memory and the replaced
// ones go there in turn; a failure may use them up.
void mapArrival(int commandCode, const std::string& mapPath, Bitmap24& mapBitmap, Bitmap24& composite,
                const MapPanes& panes, ArrivalSpares* spares = nullptr);

}  // namespace vimbrel
