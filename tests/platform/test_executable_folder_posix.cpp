#include <gtest/gtest.h>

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

class FolderOf : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderOf, KeepsUpToTheLastSlash) { EXPECT_EQ(folderOf(GetParam().path), GetParam().folder); }

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderOf,
    ::testing::Values(FolderCase{"Program", "/usr/bin/vimbrel", "/usr/bin/"},
                      FolderCase{"AtTheRoot", "/vimbrel", "/"},
                      FolderCase{"AFolder", "/opt/v/", "/opt/v/"},
                      FolderCase{"NoFolder", "vimbrel", ""},
                      FolderCase{"BackslashIsAnyByte", "/opt/a\\b", "/opt/"},
                      FolderCase{"Empty", "", ""}),
    CaseName());

}  // namespace
}  // namespace vimbrel::test
