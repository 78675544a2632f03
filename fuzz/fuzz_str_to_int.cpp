// The proxy-port conversion against a plain reading of its grammar: leading
// spaces, an optional sign, then decimal digits, or hexadecimal digits after
// "$", "x", "X", "0x" or "0X", and nothing after them; the value must fit in
// a signed 32-bit integer. Anything else fails with the one message.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/failure.h"
#include "platform/str_to_int.h"

namespace {

std::optional<std::int32_t> expectedValue(const std::string& text) {
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return std::nullopt;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    std::string digits = text.substr(i);
    std::string allowed = "0123456789";
    for (const char* prefix : {"0x", "0X", "$", "x", "X"}) {
        if (digits.rfind(prefix, 0) == 0) {
            digits.erase(0, std::string(prefix).size());
            allowed += "abcdefABCDEF";
            break;
        }
    }
    if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos) return std::nullopt;
    const int base = allowed.size() > 10 ? 16 : 10;
    const std::size_t significant = digits.find_first_not_of('0');
    if (significant == std::string::npos) return 0;
    digits.erase(0, significant);
    if (digits.size() > 10) return std::nullopt;
    const long long magnitude = std::stoll(digits, nullptr, base);
    const long long value = negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vimbrel;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::int32_t> want = expectedValue(text);
    std::optional<std::int32_t> got;
    try {
        got = StrToInt(text);
    } catch (const Failure& e) {
        // what() is a C string: a NUL in the text ends the message there.
        const std::string message = "'" + text + "' は整数ではありません";
        fuzz::require(e.what() == message.substr(0, message.find('\0')), "wrong failure text", e.what());
    }
    fuzz::require(got == want, "value differs",
                  fuzz::shown(text) + ": " + (got ? std::to_string(*got) : "failure") + " vs " +
                      (want ? std::to_string(*want) : "failure"));
    return 0;
}
