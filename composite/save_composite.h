#pragma once

#include <string>

#include "platform/bitmap.h"

namespace vimbrel {

// Writes the composite to `path` as a 24-bit bitmap, whatever the extension.
// Throws Failure with the user-facing text; the composite is never changed.
void saveComposite(const Bitmap24& composite, const std::string& path);

}  // namespace vimbrel
