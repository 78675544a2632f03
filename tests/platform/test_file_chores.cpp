/*
 * Tests FileChores, whose cut and cutHeld shorten a file through a descriptor and report whether
 * that worked. A fixture writes a 24-byte file into a temporary folder and holds a PollWait and
 * the chores object. cut takes ownership of its descriptor, and the tests then check with openHere
 * that no descriptor on the file stays open. cutHeld borrows the caller's descriptor, which stays
 * usable afterwards. Sizes on both sides of SmallFileBytes, repeated calls and a cancelled wait
 * check that the outcome is the same whichever side does the work.
 */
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
#include "tests/support/testdata/eventually.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {
namespace {

namespace fs = std::filesystem;

class FileChoresTest : public ::testing::Test {
protected:
    // The file starts as exactly the 24 bytes of this text, which the size checks below rely on.
    FileChoresTest() { writeFile(path, "some bytes already there"); }
    UniqueFd open(bool writable) const {
        return writable ? openForWriting(path.string(), false) : openForReading(path.string());
    }
    UniqueFd writable() const { return open(true); }
    UniqueFd readOnly() const { return open(false); }

    TempDir dir;
    fs::path path = dir.file("body");
    PollWait wait;
    // This is an optional so that a test can destroy the chores object midway and check that work
    // already handed over still finishes.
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
    // A read-only descriptor cannot be truncated, so cut reports false and the file keeps its 24
    // bytes. The moved-in descriptor must be closed in both cases.
    EXPECT_EQ(chores->cut(wait, std::move(fd), 0), c.emptied);
    EXPECT_EQ(fs::file_size(path), c.emptied ? 0u : 24u);
    EXPECT_FALSE(openHere(path));
}

INSTANTIATE_TEST_SUITE_P(Descriptors, FileChoresEmpty,
                         ::testing::Values(EmptyCase{"Writable", true, true}, EmptyCase{"ReadOnly", false, false}),
                         CaseName());

// Files up to the bound are worked on here, bigger ones by the worker: the same outcome either way.
class FileChoresSize : public FileChoresTest, public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(FileChoresSize, CutsOnEitherSideOfTheSmallFileBound) {
    // The file is first resized to the parameter, so cutting to 5 must keep just the first five
    // bytes of the original text.
    fs::resize_file(path, GetParam());
    EXPECT_TRUE(chores->cut(wait, writable(), 5));
    EXPECT_EQ(fs::file_size(path), 5u);
    EXPECT_EQ(readFile(path), "some ");
    fs::resize_file(path, GetParam());
    EXPECT_TRUE(chores->cut(wait, writable(), 0));
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_FALSE(openHere(path));
}

// The caller's own descriptor goes on after the emptying, whichever side did it.
TEST_P(FileChoresSize, EmptyHeldLeavesTheCallersDescriptorOpen) {
    fs::resize_file(path, GetParam());
    UniqueFd held = writable();
    ASSERT_TRUE(held);
    // cutHeld gets only the descriptor's number and must leave it open.
    EXPECT_TRUE(chores->cutHeld(wait, held.get(), 0));
    EXPECT_EQ(fs::file_size(path), 0u);
    // Nothing has moved the descriptor's offset, so this write lands at byte 0 and the file then
    // reads exactly "after".
    ASSERT_EQ(::write(held.get(), "after", 5), 5);
    held.reset();
    EXPECT_EQ(readFile(path), "after");
}

INSTANTIATE_TEST_SUITE_P(Bytes, FileChoresSize,
                         ::testing::Values(FileChores::SmallFileBytes, FileChores::SmallFileBytes + 1, std::uint64_t{1} << 30));

TEST_F(FileChoresTest, ChoresInARowEachGetTheirOwnOutcome) {
    for (int i = 0; i < 3; ++i) {
        // Failing and succeeding cuts alternate, which shows that no outcome is carried over to
        // the next chore.
        EXPECT_FALSE(chores->cut(wait, readOnly(), 0));
        EXPECT_TRUE(chores->cut(wait, writable(), 0));
    }
    EXPECT_FALSE(openHere(path));
}

// A host that goes away does not wait for the file system; the chore still
// happens, also when the chores' owner goes right after.
TEST_F(FileChoresTest, ACancelledWaitLeavesAtOnceAndTheChoreStillHappens) {
    wait.cancel();
    // With the wait already cancelled, cut throws Cancelled instead of waiting for the outcome.
    EXPECT_THROW(chores->cut(wait, writable(), 0), Cancelled);
    // The owner of the chores goes away right after, and the truncation already handed over must
    // still happen.
    chores.reset();
    // eventually polls until the descriptor is closed; only then is the size checked.
    EXPECT_TRUE(eventually([&] { return !openHere(path); }));
    EXPECT_EQ(fs::file_size(path), 0u);
}

}  // namespace
}  // namespace vimbrel::test
