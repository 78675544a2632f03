#include <gtest/gtest.h>
#include <windows.h>

#include "tests/platform/folder_of_cases.h"

namespace vimbrel::test {

// "\x95\x5C" is "表" in code page 932, its trail byte the byte of "\".
std::vector<FolderCase> folderCases() {
    return {FolderCase{"Program", "C:\\v\\vimbrel.exe", "C:\\v\\"},
            FolderCase{"AtTheRoot", "C:\\vimbrel.exe", "C:\\"},
            FolderCase{"ForwardSlashes", "C:/v/vimbrel.exe", "C:/v/"},
            FolderCase{"Unc", "\\\\srv\\share\\vimbrel.exe", "\\\\srv\\share\\"},
            FolderCase{"NoFolder", "vimbrel.exe", ""},
            FolderCase{"NameEndingInTrailByte5C", "C:\\v\\\x95" "\x5C", "C:\\v\\"},
            FolderCase{"NameWithTrailByte5C", "C:\\v\\\x95" "\x5C.exe", "C:\\v\\"},
            FolderCase{"FolderWithTrailByte5C", "C:\\\x95" "\x5C\\vimbrel.exe", "C:\\\x95" "\x5C\\"},
            FolderCase{"Empty", "", ""}};
}

// The double-byte cases read the ANSI code page; wine 8 takes it from the
// locale (LC_ALL=ja_JP.UTF-8), not from the registry.
void expectSystemReadsTheCases() { ASSERT_EQ(::GetACP(), 932u) << "the ANSI code page must be 932"; }

}  // namespace vimbrel::test
