#include "platform/file_chores.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "platform/file_open.h"
#include "tests/support/named_cases.h"
#include "tests/support/temp_dir.h"

namespace vimbrel::test {
namespace {

namespace fs = std::filesystem;

// Waits for the worker to reach a state: a guard against a hang, not a clock the test relies on.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

class FileChoresTest : public ::testing::Test {
protected:
    FileChoresTest() { writeFile(path, "some bytes already there"); }
    UniqueFd open(bool writable) const {
        return writable ? openForWriting(path.string(), false) : openForReading(path.string());
    }
    UniqueFd writable() const { return open(true); }
    UniqueFd readOnly() const { return open(false); }

    TempDir dir;
    fs::path path = dir.file("body");
    PollWait wait;
    std::optional<FileChores> chores{std::in_place};
};

struct EmptyCase {
    const char* name;
    bool writable;
    bool emptied;
};

class FileChoresEmpty : public FileChoresTest, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(FileChoresEmpty, EmptiesWhatMayBeWrittenAndAlwaysClosesTheDescriptor) {
    const EmptyCase& c = GetParam();
    UniqueFd fd = open(c.writable);
    ASSERT_TRUE(fd);
    EXPECT_EQ(chores->empty(wait, std::move(fd)), c.emptied);
    EXPECT_EQ(fs::file_size(path), c.emptied ? 0u : 24u);
    EXPECT_FALSE(openHere(path));
}

INSTANTIATE_TEST_SUITE_P(Descriptors, FileChoresEmpty,
                         ::testing::Values(EmptyCase{"Writable", true, true}, EmptyCase{"ReadOnly", false, false}),
                         CaseName());

// Files up to the bound are worked on here, bigger ones by the worker: the same outcome either way.
class FileChoresSize : public FileChoresTest, public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(FileChoresSize, EmptyAndCloseOnEitherSideOfTheSmallFileBound) {
    fs::resize_file(path, GetParam());
    EXPECT_TRUE(chores->close(wait, writable()));
    EXPECT_EQ(fs::file_size(path), GetParam());
    EXPECT_TRUE(chores->empty(wait, writable()));
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_FALSE(openHere(path));
}

// The caller's own descriptor goes on after the emptying, whichever side did it.
TEST_P(FileChoresSize, EmptyHeldLeavesTheCallersDescriptorOpen) {
    fs::resize_file(path, GetParam());
    UniqueFd held = writable();
    ASSERT_TRUE(held);
    EXPECT_TRUE(chores->emptyHeld(wait, held.get()));
    EXPECT_EQ(fs::file_size(path), 0u);
    ASSERT_EQ(::write(held.get(), "after", 5), 5);
    held.reset();
    EXPECT_EQ(readFile(path), "after");
}

INSTANTIATE_TEST_SUITE_P(Bytes, FileChoresSize,
                         ::testing::Values(FileChores::SmallFileBytes, FileChores::SmallFileBytes + 1, std::uint64_t{1} << 30));

TEST_F(FileChoresTest, CloseClosesAndLeavesTheContent) {
    EXPECT_TRUE(chores->close(wait, writable()));
    EXPECT_FALSE(openHere(path));
    EXPECT_EQ(readFile(path), "some bytes already there");
}

TEST_F(FileChoresTest, ChoresInARowEachGetTheirOwnOutcome) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(chores->empty(wait, readOnly()));
        EXPECT_TRUE(chores->empty(wait, writable()));
        EXPECT_TRUE(chores->close(wait, readOnly()));
    }
    EXPECT_FALSE(openHere(path));
}

// A host that goes away does not wait for the file system; the chore still
// happens, also when the chores' owner goes right after.
TEST_F(FileChoresTest, ACancelledWaitLeavesAtOnceAndTheChoreStillHappens) {
    wait.cancel();
    EXPECT_THROW(chores->empty(wait, writable()), Cancelled);
    chores.reset();
    EXPECT_TRUE(eventually([&] { return !openHere(path); }));
    EXPECT_EQ(fs::file_size(path), 0u);
}

}  // namespace
}  // namespace vimbrel::test
