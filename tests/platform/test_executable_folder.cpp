/*
 * Checks executableFolder against the running test program and folderOf against a table of paths.
 * folderCases and expectSystemReadsTheCases come from the POSIX or the Windows case file.
 */
#include "platform/executable_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/platform/folder_of_cases.h"
#include "tests/support/named_cases.h"

namespace vimbrel::test {
namespace {

// The build names this program's file: VIMBREL_TEST_PROGRAM_NAME.
TEST(ExecutableFolder, HoldsThisProgramAndEndsInItsSeparator) {
    const std::string folder = executableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(folder.back() == '/' || folder.back() == '\\') << folder;
    // The folder already ends in its separator, so the name is appended directly. Opening the
    // result shows that the folder really holds this program.
    const std::string program = folder + VIMBREL_TEST_PROGRAM_NAME;
    std::FILE* file = std::fopen(program.c_str(), "rb");
    EXPECT_NE(file, nullptr) << program;
    if (file) std::fclose(file);
    // folderOf of the program's full path must give back exactly the same folder.
    EXPECT_EQ(folderOf(program), folder);
}

class FolderOf : public ::testing::TestWithParam<FolderCase> {
protected:
    // Each case runs only after the platform check that paths will be read as the cases assume.
    void SetUp() override { expectSystemReadsTheCases(); }
};

TEST_P(FolderOf, KeepsUpToTheLastSeparator) { EXPECT_EQ(folderOf(GetParam().path), GetParam().folder); }

INSTANTIATE_TEST_SUITE_P(Cases, FolderOf, ::testing::ValuesIn(folderCases()), CaseName());

}  // namespace
}  // namespace vimbrel::test
