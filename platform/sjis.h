#pragma once

#include <cstddef>
#include <string_view>

namespace vimbrel::sjis {

// Code page 932 (Shift-JIS), the tool's code page on Windows and of the files
// it scans: a lead byte and the byte after it form one character, whose trail
// byte may be that of "\" or "|"; so text is walked from its start, a
// character at a time.
constexpr bool isLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The length (1 or 2) of the character at `at` among the bytes before `end`;
// a lead byte with no byte after it stands alone.
constexpr std::size_t charLength(const unsigned char* text, std::size_t at, std::size_t end) {
    return isLeadByte(text[at]) && at + 1 < end ? 2 : 1;
}

// Calls `visit(offset, byte)` on each single-byte character of `text`.
template <typename Visit>
void forEachSingleByte(std::string_view text, Visit visit) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size(); i += charLength(bytes, i, text.size())) {
        if (charLength(bytes, i, text.size()) == 1) visit(i, text[i]);
    }
}

}  // namespace vimbrel::sjis
