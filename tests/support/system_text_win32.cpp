/*
 * Converts UTF-8 to code page 932 by way of UTF-16, letting Windows do both conversions. Each
 * conversion is called twice: once with no buffer to learn the length, then to fill a buffer of
 * that length. Text that is not valid UTF-8, or a conversion to 932 that reports no length,
 * throws.
 */
#include "tests/support/system_text.h"

#include <windows.h>

#include <stdexcept>

namespace vimbrel::test {

namespace {

constexpr UINT kShiftJis = 932;  // named, not CP_ACP: the tool's texts are 932 whatever the test machine's code page

}  // namespace

std::string inSystemCodePage(const std::string& utf8) {
    // Handled here because a zero-length conversion returns 0, which would otherwise be taken as
    // failure.
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    // MB_ERR_INVALID_CHARS turns a malformed byte sequence into a return of 0 instead of a
    // replacement character.
    const int wide = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (wide <= 0) throw std::runtime_error("not UTF-8: " + utf8);
    std::wstring text(static_cast<std::size_t>(wide), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, text.data(), wide);
    const int narrow = ::WideCharToMultiByte(kShiftJis, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    if (narrow <= 0) throw std::runtime_error("no Shift-JIS form: " + utf8);
    std::string bytes(static_cast<std::size_t>(narrow), '\0');
    ::WideCharToMultiByte(kShiftJis, 0, text.data(), wide, bytes.data(), narrow, nullptr, nullptr);
    return bytes;
}

}  // namespace vimbrel::test
