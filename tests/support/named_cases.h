#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace vimbrel::test {

// A row of a parameterised test's table that carries its own name.
template <typename Case>
concept NamedCase = requires(const Case& c, std::ostream& os) { os << c.name; };

// gtest prints a failing row by its name instead of its bytes.
template <NamedCase Case>
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Names each instance after its row: INSTANTIATE_TEST_SUITE_P(P, Suite, ValuesIn(rows), CaseName()).
struct CaseName {
    template <NamedCase Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return std::string(info.param.name);
    }
};

// The tables live in each test file's unnamed namespace, where gtest's
// argument-dependent lookup of PrintTo looks; this is that same namespace.
namespace {
using vimbrel::test::PrintTo;
}  // namespace

}  // namespace vimbrel::test
