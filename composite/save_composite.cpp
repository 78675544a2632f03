/*
 * Saves the composite by handing it straight to the 24-bit BMP writer.
 */
#include "save_composite.h"

#include "platform/bmp_write.h"

namespace vimbrel {

// No catch here, so writeBmp24's Failure reaches the caller.
void saveComposite(const Bitmap24& composite, const std::string& path) { writeBmp24(composite, path); }

}  // namespace vimbrel
