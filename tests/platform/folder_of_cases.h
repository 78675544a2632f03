#pragma once

#include <string>
#include <vector>

namespace vimbrel::test {

// A path and the folder part folderOf must find in it.
struct FolderCase {
    const char* name;
    std::string path;
    std::string folder;
};

// This system's cases (test_executable_folder_<system>.cpp).
std::vector<FolderCase> folderCases();

// Fails the test when this system's paths cannot be read as the cases mean
// them (on Windows: an ANSI code page other than 932).
void expectSystemReadsTheCases();

}  // namespace vimbrel::test
