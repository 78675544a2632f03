/*
 * Table-driven tests of chooseWorkingFolder, which maps a set of places to a working folder
 * without touching the disk. In the first table the places hold the executable's folder, whether
 * it is writable, XDG_CACHE_HOME and HOME. The second table adds a fifth value, which serves as
 * LOCALAPPDATA.
 */
#include "lookup/working_folder.h"
#include "tests/support/named_cases.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace vimbrel::test {
namespace {

// --- The choice ------------------------------------------------------------------------

struct ChoiceCase {
    std::string name;
    WorkingFolderPlaces places;
    std::string folder;
};

class WorkingFolderChoice : public ::testing::TestWithParam<ChoiceCase> {};

// A writable executable folder is kept. Otherwise the choice is an absolute XDG_CACHE_HOME plus
// "vimbrel/", with no second slash when one is already there. When XDG_CACHE_HOME is empty or
// relative, HOME plus ".cache/vimbrel/" is used, so "/" gives "/.cache/vimbrel/". An empty or
// relative HOME falls back to the executable folder even though it isn't writable.
TEST_P(WorkingFolderChoice, FollowsTheExecutableFolderThenTheXdgRules) {
    EXPECT_EQ(chooseWorkingFolder(GetParam().places), GetParam().folder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkingFolderChoice,
    ::testing::Values(
        ChoiceCase{"WritableExecutableFolderIsKept", {"/opt/v/", true, "/c", "/home/u"}, "/opt/v/"},
        ChoiceCase{"ReadOnlyFolderGoesToXdgCacheHome", {"/usr/bin/", false, "/c", "/home/u"}, "/c/vimbrel/"},
        ChoiceCase{"XdgCacheHomeWithTrailingSlash", {"/usr/bin/", false, "/c/", "/home/u"}, "/c/vimbrel/"},
        ChoiceCase{"XdgCacheHomeUnsetGoesToHomeCache", {"/usr/bin/", false, "", "/home/u"}, "/home/u/.cache/vimbrel/"},
        ChoiceCase{"RelativeXdgCacheHomeIsIgnored", {"/usr/bin/", false, "cache", "/home/u"}, "/home/u/.cache/vimbrel/"},
        ChoiceCase{"HomeWithTrailingSlash", {"/usr/bin/", false, "", "/"}, "/.cache/vimbrel/"},
        ChoiceCase{"NoHomeKeepsTheExecutableFolder", {"/usr/bin/", false, "", ""}, "/usr/bin/"},
        ChoiceCase{"RelativeHomeKeepsTheExecutableFolder", {"/usr/bin/", false, "cache", "home"}, "/usr/bin/"}),
    CaseName());

// Windows' places: the executable's folder, else %LOCALAPPDATA%\vimbrel\. "\x95\x5C"
// is "表" in code page 932: its trail byte is the byte of "\".
class WindowsWorkingFolderChoice : public WorkingFolderChoice {};

// The result is LOCALAPPDATA plus "vimbrel\". A backslash is added first unless the value already
// ends in a real one, and a final "/" doesn't count, as "C:/L/vimbrel\" shows. A 0x5C that is the
// trail byte of a double-byte character isn't taken for a separator either. Relative,
// drive-relative ("C:L") and empty values keep the executable folder, while UNC paths are
// accepted.
TEST_P(WindowsWorkingFolderChoice, FollowsTheExecutableFolderThenLocalAppData) {
    EXPECT_EQ(chooseWorkingFolder(GetParam().places), GetParam().folder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsWorkingFolderChoice,
    ::testing::Values(
        ChoiceCase{"PortableInstallIsKept", {"C:\\v\\", true, "", "", "C:\\L"}, "C:\\v\\"},
        ChoiceCase{"ProgramFilesGoesToLocalAppData",
                   {"C:\\Program Files\\v\\", false, "", "", "C:\\Users\\u\\AppData\\Local"},
                   "C:\\Users\\u\\AppData\\Local\\vimbrel\\"},
        ChoiceCase{"LocalAppDataWithTrailingBackslash", {"C:\\P\\", false, "", "", "C:\\L\\"}, "C:\\L\\vimbrel\\"},
        ChoiceCase{"LocalAppDataWithForwardSlashes", {"C:\\P\\", false, "", "", "C:/L/"}, "C:/L/vimbrel\\"},
        ChoiceCase{"LocalAppDataEndingInATrailByte5C",
                   {"C:\\P\\", false, "", "", "C:\\Users\\\x95" "\x5C"},
                   "C:\\Users\\\x95" "\x5C" "\\vimbrel\\"},
        ChoiceCase{"LocalAppDataEndingInATrailByte5CAndABackslash",
                   {"C:\\P\\", false, "", "", "C:\\Users\\\x95" "\x5C" "\\"},
                   "C:\\Users\\\x95" "\x5C" "\\vimbrel\\"},
        ChoiceCase{"UncLocalAppData", {"C:\\P\\", false, "", "", "\\\\srv\\share\\u"},
                   "\\\\srv\\share\\u\\vimbrel\\"},
        ChoiceCase{"RelativeLocalAppDataKeepsTheExecutableFolder", {"C:\\P\\", false, "", "", "AppData"}, "C:\\P\\"},
        ChoiceCase{"DriveRelativeLocalAppDataKeepsTheExecutableFolder", {"C:\\P\\", false, "", "", "C:L"},
                   "C:\\P\\"},
        ChoiceCase{"NoLocalAppDataKeepsTheExecutableFolder", {"C:\\P\\", false, "", "", ""}, "C:\\P\\"}),
    CaseName());

}  // namespace
}  // namespace vimbrel::test
