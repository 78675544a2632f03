#include "platform/executable_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vimbrel::test {
namespace {

// The build names this program's file: VIMBREL_TEST_PROGRAM_NAME.
TEST(ExecutableFolder, HoldsThisProgramAndEndsInItsSeparator) {
    const std::string folder = executableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(folder.back() == '/' || folder.back() == '\\') << folder;
    const std::string program = folder + VIMBREL_TEST_PROGRAM_NAME;
    std::FILE* file = std::fopen(program.c_str(), "rb");
    EXPECT_NE(file, nullptr) << program;
    if (file) std::fclose(file);
    EXPECT_EQ(folderOf(program), folder);
}

}  // namespace
}  // namespace vimbrel::test
