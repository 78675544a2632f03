#pragma once

#include <string>

#include "bitmap.h"

namespace vimbrel {

// Writes a 24-bit, bottom-up, uncompressed Windows bitmap, creating or replacing
// the file. Throws Failure "ファイル <path> を作成できません" when the file cannot be
// created, "ストリームへの書き込みエラー" when writing fails part-way (what was
// written stays on disk).
void writeBmp24(const Bitmap24& bitmap, const std::string& path);

}  // namespace vimbrel
