// The chores' choice of side where the file system tells a file's write-out
// state (Linux); fsync is what puts a file on the disk for sure.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/event_wait.h"
#include "platform/file_chores.h"
#include "platform/file_open.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {
namespace {

namespace fs = std::filesystem;

// Big chores run here only while the file system holds the file in memory
// alone; once written out to the disk, the file is the worker's to cut: the
// same outcome either way.
TEST(FileChoresOnTheDisk, AFileWrittenOutIsTheWorkersWithTheSameOutcome) {
    TempDir dir;
    const fs::path path = dir.file("body");
    const std::string big(4 * FileChores::SmallFileBytes, 'x');
    writeFile(path, big);
    PollWait wait;
    FileChores chores;
    UniqueFd file = openForWriting(path.string(), false);
    ASSERT_TRUE(file);
    ASSERT_EQ(::fsync(file.get()), 0);
    EXPECT_FALSE(onlyInMemory(file.get())) << "written out, yet taken as in memory alone";
    EXPECT_TRUE(chores.cutHeld(wait, file.get(), 0));
    EXPECT_EQ(fs::file_size(path), 0u);
    if (!onlyInMemory(file.get())) GTEST_SKIP() << "this file system tells nothing of a file's write-out";
    ASSERT_EQ(::write(file.get(), big.data(), big.size()), static_cast<ssize_t>(big.size()));
    ASSERT_EQ(::fsync(file.get()), 0);
    EXPECT_FALSE(onlyInMemory(file.get()));
    EXPECT_TRUE(chores.cutHeld(wait, file.get(), FileChores::SmallFileBytes));
    file.reset();
    EXPECT_FALSE(openHere(path));
    EXPECT_EQ(readFile(path), big.substr(0, FileChores::SmallFileBytes));
}

}  // namespace
}  // namespace vimbrel::test
