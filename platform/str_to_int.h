#pragma once

#include <cstdint>
#include <string>

namespace vimbrel {

// Text to a signed 32-bit integer: optional leading spaces, an optional sign,
// then decimal digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X";
// nothing may follow. Throws Failure "'<text>' は整数ではありません" otherwise
// (out of range included).
std::int32_t StrToInt(const std::string& text);

}  // namespace vimbrel
