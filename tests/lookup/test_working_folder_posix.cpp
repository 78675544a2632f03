/*
 * Tests folderIsWritable, workingFolderFor and makeFolder against the real disk on POSIX. Every
 * check of whether a folder can be written runs through unprivileged, because root would find
 * every folder writable. The fixture opens the temporary folder to other users. It also saves and
 * restores XDG_CACHE_HOME around each test, since the tests change it.
 */
#include "lookup/working_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {
namespace {

namespace fs = std::filesystem;

// --- The probe and the folder's creation -----------------------------------------------

// Runs `check` as a user without root's right to write anywhere: in a child that
// drops to "nobody" when this test runs as root.
bool unprivileged(const std::function<bool()>& check) {
    // When not running as root, the check runs in this process. As root, a forked child drops its
    // group before its user, because after setuid it could no longer change groups. The child
    // reports 0 for true, 1 for false and 2 for a failed drop. `_exit` keeps the child from
    // running the parent's exit handlers.
    if (::geteuid() != 0) return check();
    const pid_t child = ::fork();
    if (child == 0) {
        const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(dropped ? (check() ? 0 : 1) : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A failed drop fails the test and counts as false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not drop to an unprivileged user";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class WorkingFolderOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // Without search permission for others, the unprivileged child couldn't reach the
        // subfolders at all.
        fs::permissions(dir.path(), fs::perms(0755));  // reachable by the unprivileged user
        saved = readVariable("XDG_CACHE_HOME");
    }
    void TearDown() override {
        if (saved) ::setenv("XDG_CACHE_HOME", saved->c_str(), 1);
        else ::unsetenv("XDG_CACHE_HOME");
    }
    static std::optional<std::string> readVariable(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    // Creates a subfolder with the given mode and returns its path with the trailing "/" that
    // workingFolderFor takes.
    std::string made(const char* name, fs::perms mode) const {
        fs::create_directory(dir.file(name));
        fs::permissions(dir.file(name), mode);
        return dir.folder() + name + "/";
    }

    TempDir dir;
    std::optional<std::string> saved;
};

// For the unprivileged user a 0555 folder is read-only. A missing folder and an empty path both
// read as not writable.
TEST_F(WorkingFolderOnDisk, ProbeTellsWritableFromReadOnlyAndMissingFolders) {
    const std::string open = made("open", fs::perms(0777));
    const std::string shut = made("shut", fs::perms(0555));
    const std::string missing = dir.folder() + "missing/";
    EXPECT_TRUE(unprivileged([&] { return folderIsWritable(open); }));
    EXPECT_FALSE(unprivileged([&] { return folderIsWritable(shut); }));
    EXPECT_FALSE(unprivileged([&] { return folderIsWritable(missing); }));
    EXPECT_FALSE(folderIsWritable(""));
}

// The parent "deeper" doesn't exist yet, so the working folder can only appear if its missing
// parents are created too. It must end up with mode 0700 and be writable by its owner.
TEST_F(WorkingFolderOnDisk, ReadOnlyExecutableFolderGetsTheCacheFolderCreatedPrivate) {
    const std::string exe = made("bin", fs::perms(0555));
    const std::string cache = made("cache", fs::perms(0777));
    ::setenv("XDG_CACHE_HOME", (cache + "deeper").c_str(), 1);  // missing parents are made too
    EXPECT_TRUE(unprivileged([&] {
        const std::string folder = workingFolderFor(exe);
        struct stat st {};
        return folder == cache + "deeper/vimbrel/" && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
               (st.st_mode & 0777) == 0700 && folderIsWritable(folder);
    }));
}

// When the executable folder is writable, the cache folder named by XDG_CACHE_HOME is never
// created.
TEST_F(WorkingFolderOnDisk, WritableExecutableFolderIsKeptAndNothingIsCreated) {
    const std::string exe = made("bin", fs::perms(0777));
    ::setenv("XDG_CACHE_HOME", (dir.folder() + "cache").c_str(), 1);
    EXPECT_TRUE(unprivileged([&] { return workingFolderFor(exe) == exe; }));
    EXPECT_FALSE(fs::exists(dir.file("cache")));
}

// An existing folder counts as success. A regular file where a parent folder should be makes the
// call fail.
TEST_F(WorkingFolderOnDisk, MakeFolderAcceptsAnExistingFolderAndRefusesAFileInTheWay) {
    EXPECT_TRUE(makeFolder(dir.folder()));
    writeFile(dir.file("file"), "x");
    EXPECT_FALSE(makeFolder(dir.folder() + "file/sub/"));
}

}  // namespace
}  // namespace vimbrel::test
