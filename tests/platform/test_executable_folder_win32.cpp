#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>

#include "platform/executable_folder.h"
#include "tests/support/named_cases.h"

namespace vimbrel::test {
namespace {

struct FolderCase {
    const char* name;
    std::string path;
    std::string folder;
};

// The double-byte cases read the ANSI code page; wine 8 takes it from the
// locale (LC_ALL=ja_JP.UTF-8), not from the registry.
class FolderOf : public ::testing::TestWithParam<FolderCase> {
protected:
    void SetUp() override { ASSERT_EQ(::GetACP(), 932u) << "the ANSI code page must be 932"; }
};

TEST_P(FolderOf, KeepsUpToTheLastSeparator) { EXPECT_EQ(folderOf(GetParam().path), GetParam().folder); }

// "\x95\x5C" is "表" in code page 932, its trail byte the byte of "\".
INSTANTIATE_TEST_SUITE_P(
    Cases, FolderOf,
    ::testing::Values(FolderCase{"Program", "C:\\v\\vimbrel.exe", "C:\\v\\"},
                      FolderCase{"AtTheRoot", "C:\\vimbrel.exe", "C:\\"},
                      FolderCase{"ForwardSlashes", "C:/v/vimbrel.exe", "C:/v/"},
                      FolderCase{"Unc", "\\\\srv\\share\\vimbrel.exe", "\\\\srv\\share\\"},
                      FolderCase{"NoFolder", "vimbrel.exe", ""},
                      FolderCase{"NameEndingInTrailByte5C", "C:\\v\\\x95" "\x5C", "C:\\v\\"},
                      FolderCase{"NameWithTrailByte5C", "C:\\v\\\x95" "\x5C.exe", "C:\\v\\"},
                      FolderCase{"FolderWithTrailByte5C", "C:\\\x95" "\x5C\\vimbrel.exe", "C:\\\x95" "\x5C\\"},
                      FolderCase{"Empty", "", ""}),
    CaseName());

}  // namespace
}  // namespace vimbrel::test
