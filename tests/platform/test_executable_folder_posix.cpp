/*
 * Supplies the folderOf cases for POSIX. The folder is everything up to and including the last
 * slash; a backslash is an ordinary byte, and a path with no slash gives an empty folder.
 */
#include "tests/platform/folder_of_cases.h"

namespace vimbrel::test {

std::vector<FolderCase> folderCases() {
    return {FolderCase{"Program", "/usr/bin/vimbrel", "/usr/bin/"},
            FolderCase{"AtTheRoot", "/vimbrel", "/"},
            FolderCase{"AFolder", "/opt/v/", "/opt/v/"},
            FolderCase{"NoFolder", "vimbrel", ""},
            FolderCase{"BackslashIsAnyByte", "/opt/a\\b", "/opt/"},
            FolderCase{"Empty", "", ""}};
}

void expectSystemReadsTheCases() {}  // a path is bytes, "/" the one separator

}  // namespace vimbrel::test
