/*
 * POSIX systems already use UTF-8 for their texts, so the text is returned unchanged.
 */
#include "tests/support/system_text.h"

namespace vimbrel::test {

std::string inSystemCodePage(const std::string& utf8) { return utf8; }

}  // namespace vimbrel::test
