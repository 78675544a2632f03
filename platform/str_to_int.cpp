#include "str_to_int.h"

#include <cstdint>

#include "failure.h"
#include "system_texts.h"

namespace vimbrel {

// Hexadecimal digits give a magnitude like decimal ones do, and the signed value
// must fit in 32 bits either way: "$7FFFFFFF" and "-$80000000" are the limits,
// "$FFFFFFFF" is out of range rather than -1. Reading hex as a bit pattern that
// wraps would turn a mistyped port into a negative one that fails later, far
// from the field it came from. A sign may come before the hex prefix ("-$10" is
// -16), never after it.
std::int32_t StrToInt(const std::string& text) {
    const auto fail = [&]() -> std::int32_t { throw Failure(system_texts::notAnInteger(text)); };
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    int base = 10;
    if (i < n && text[i] == '$') {
        base = 16, i += 1;
    } else if (i < n && (text[i] == 'x' || text[i] == 'X')) {
        base = 16, i += 1;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16, i += 2;
    }
    if (i == n) return fail();

    const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
    std::int64_t magnitude = 0;
    for (; i < n; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return fail();
        magnitude = magnitude * base + digit;  // cannot overflow: checked against 2^31 every step
        if (magnitude > limit) return fail();
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace vimbrel
