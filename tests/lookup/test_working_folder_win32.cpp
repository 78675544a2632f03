#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "lookup/working_folder.h"
#include "tests/support/testdata/temp_dir.h"

namespace vimbrel::test {
namespace {

// "表" in code page 932, whose trail byte is the byte of "\".
const std::string kTable = "\x95" "\x5C";

bool isFolder(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// What `folder` holds, less "." and "..", by the ANSI calls (std::filesystem
// would read the names in another code page).
int entries(const std::string& folder) {
    WIN32_FIND_DATAA found;
    const HANDLE search = ::FindFirstFileA((folder + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return -1;
    int count = 0;
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") ++count;
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
    return count;
}

// A folder that is there and takes no file, as Program Files for a user: the
// tests run under wine, often as root, who may write any folder of the temporary
// folder, but no one creates files in Linux's /proc.
const std::string kUnwritable = "Z:\\proc\\";

// The temporary folder in Windows' own form, with "\" and its trailing separator.
class WorkingFolderOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // wine 8 takes the ANSI code page from the locale (LC_ALL=ja_JP.UTF-8), not from the registry.
        ASSERT_EQ(::GetACP(), 932u) << "the ANSI code page must be 932";
        saved = readVariable("LOCALAPPDATA");
    }
    void TearDown() override { ::_putenv_s("LOCALAPPDATA", saved ? saved->c_str() : ""); }
    static std::optional<std::string> readVariable(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::string made(const std::string& name) const {
        const std::string path = folder + name;
        EXPECT_TRUE(::CreateDirectoryA(path.c_str(), nullptr)) << path;
        return path + "\\";
    }

    TempDir dir;
    std::string folder = dir.path().string() + "\\";
    std::optional<std::string> saved;
};

TEST_F(WorkingFolderOnDisk, ProbeTellsWritableFromMissingFoldersAndLeavesNothingBehind) {
    const std::string table = made("a" + kTable);
    writeFile(dir.file("file"), "x");
    EXPECT_TRUE(folderIsWritable(folder));
    EXPECT_TRUE(folderIsWritable(dir.path().string()));  // without its trailing separator
    EXPECT_TRUE(folderIsWritable(table));
    EXPECT_EQ(entries(table), 0);
    EXPECT_EQ(entries(folder), 2);
    ASSERT_TRUE(isFolder(kUnwritable));
    EXPECT_FALSE(folderIsWritable(kUnwritable));
    EXPECT_FALSE(folderIsWritable(folder + "missing\\"));
    EXPECT_FALSE(folderIsWritable(folder + "b" + kTable));  // missing; not its parent with a "\" at the end
    EXPECT_FALSE(folderIsWritable(folder + "file\\"));
    EXPECT_FALSE(folderIsWritable(""));
}

TEST_F(WorkingFolderOnDisk, UnwritableExecutableFolderGetsTheLocalAppDataFolderCreated) {
    const std::string appData = folder + "a" + kTable + "\\deeper";  // missing parents are made too
    ::_putenv_s("LOCALAPPDATA", appData.c_str());
    const std::string working = workingFolderFor(kUnwritable);
    EXPECT_EQ(working, appData + "\\vimbrel\\");
    EXPECT_TRUE(isFolder(working));
    EXPECT_TRUE(folderIsWritable(working));
}

TEST_F(WorkingFolderOnDisk, WithoutTheVariableTheShellsFolderIsUsed) {
    ::_putenv_s("LOCALAPPDATA", "");
    const std::string working = workingFolderFor(folder + "missing\\");
    ASSERT_GT(working.size(), std::string("C:\\vimbrel\\").size()) << working;
    EXPECT_EQ(working.substr(1, 2), ":\\");
    EXPECT_EQ(working.substr(working.size() - 9), "\\vimbrel\\");
    EXPECT_TRUE(isFolder(working));
    ::RemoveDirectoryA(working.c_str());  // the user's own folder stays if it holds anything
}

TEST_F(WorkingFolderOnDisk, WritableExecutableFolderIsKeptAndNothingIsCreated) {
    const std::string exe = made("bin");
    ::_putenv_s("LOCALAPPDATA", (folder + "appdata").c_str());
    EXPECT_EQ(workingFolderFor(exe), exe);
    EXPECT_EQ(entries(folder), 1);
    EXPECT_EQ(entries(exe), 0);
}

TEST_F(WorkingFolderOnDisk, MakeFolderAcceptsAnExistingFolderAndRefusesAFileInTheWay) {
    EXPECT_TRUE(makeFolder(folder));
    EXPECT_TRUE(makeFolder(dir.path().string()));
    writeFile(dir.file("file"), "x");
    EXPECT_FALSE(makeFolder(folder + "file\\sub\\"));
    EXPECT_FALSE(isFolder(folder + "file\\sub"));
}

}  // namespace
}  // namespace vimbrel::test
