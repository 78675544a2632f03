/*
 * Tests StrToInt on texts it must turn into a 32-bit signed value and on texts it must refuse.
 * Accepted texts may start with spaces and a sign, then take decimal digits or hexadecimal digits
 * after $, x, X, 0x or 0X, with leading zeros allowed. Each refused text must throw Failure whose
 * message is the text in single quotes followed by the Japanese phrase, converted to the system
 * code page by inSystemCodePage.
 */
#include "platform/str_to_int.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/failure.h"
#include "tests/support/system_text.h"

namespace vimbrel::test {
namespace {

using namespace std::string_literals;

struct Converts {
    std::string text;
    std::int32_t value;
};

class StrToIntConverts : public ::testing::TestWithParam<Converts> {};

TEST_P(StrToIntConverts, ToValue) { EXPECT_EQ(StrToInt(GetParam().text), GetParam().value); }

// The minimum is written as -2147483647 - 1 because 2147483648 does not fit in an int, so the
// literal -2147483648 would be a negated wider value. "-$80000000" is accepted while "$80000000"
// is refused: the range allowed depends on the sign.
INSTANTIATE_TEST_SUITE_P(StrToInt, StrToIntConverts,
                         ::testing::Values(Converts{"8080", 8080}, Converts{"0", 0}, Converts{"-0", 0},
                                           Converts{"+3128", 3128}, Converts{"-17", -17}, Converts{"   80", 80},
                                           Converts{"007", 7}, Converts{"0000000000002147483647", 2147483647},
                                           Converts{"2147483647", 2147483647}, Converts{"-2147483648", -2147483647 - 1},
                                           Converts{"$1F90", 8080}, Converts{"x1f90", 8080}, Converts{"X1F90", 8080},
                                           Converts{"0x1f90", 8080}, Converts{"0X1F90", 8080}, Converts{" $aBc", 0xABC},
                                           Converts{"-$10", -16}, Converts{"-0x10", -16}, Converts{"+x10", 16},
                                           Converts{"$7FFFFFFF", 2147483647}, Converts{"-$80000000", -2147483647 - 1},
                                           Converts{"$000000000000FF", 255}));

class StrToIntRefuses : public ::testing::TestWithParam<std::string> {};

TEST_P(StrToIntRefuses, WithTheTextInTheMessage) {
    const std::string& text = GetParam();
    // FAIL is only reached when StrToInt returns; a Failure goes to the catch, and any other
    // exception escapes to gtest as an error.
    try {
        StrToInt(text);
        FAIL() << "accepted '" << text << "'";
    } catch (const Failure& f) {
        EXPECT_STREQ(f.what(), ("'" + text + inSystemCodePage("' は整数ではありません")).c_str());
    }
}

// Refused: spaces or a tab anywhere but the start, signs doubled or after a prefix, a prefix with
// no digits, "0$10" and "00x10", an exponent, a decimal point, full-width digits, a NUL kept by
// the s suffix, and every value outside the 32-bit signed range for its sign.
INSTANTIATE_TEST_SUITE_P(StrToInt, StrToIntRefuses,
                         ::testing::Values("", " ", "abc", "80 ", "8 0", "80x", "\t80", "- 80", "--80", "+-80", "+", "-",
                                           "$", "0x", "x", "$-10", "0x-10", "$G", "0$10", "00x10", "1e3", "80\0"s,
                                           "2147483648", "-2147483649", "99999999999999999999", "$80000000",
                                           "$FFFFFFFF", "-$80000001", "0x100000000", "８０", "3.5"));

}  // namespace
}  // namespace vimbrel::test
