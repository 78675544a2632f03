#pragma once

#include <string>

namespace vimbrel::test {

// `utf8` as the system's own texts are encoded: unchanged on Linux, Shift-JIS
// (code page 932) on Windows, converted by the system itself so that the
// tool's hand-written bytes are checked against an independent source.
std::string inSystemCodePage(const std::string& utf8);

}  // namespace vimbrel::test
