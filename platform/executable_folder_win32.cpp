#include "executable_folder.h"

#include <windows.h>

#include <vector>

namespace vimbrel {

namespace {

// The program's file in the ANSI code page, however long its path.
std::string programPath() {
    // GetModuleFileNameA fills the whole buffer when the path does not fit, so a
    // full buffer is grown until the path and its terminating NUL fit.
    for (std::vector<char> buffer(MAX_PATH);; buffer.resize(buffer.size() * 2)) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD n = ::GetModuleFileNameA(nullptr, buffer.data(), size);
        if (n == 0) return {};
        if (n < size) return std::string(buffer.data(), n);
        if (size >= 32768 * 4) return {};  // past the longest path Windows allows, even in double-byte characters
    }
}

}  // namespace

std::string folderOf(const std::string& path) {
    // Walked from the start, character by character: in the ANSI code page a
    // double-byte character's trail byte may be 0x5C, the byte of "\".
    std::size_t end = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (::IsDBCSLeadByte(static_cast<BYTE>(path[i])) && i + 1 < path.size()) ++i;
        else if (path[i] == '\\' || path[i] == '/') end = i + 1;
    }
    return path.substr(0, end);
}

std::string executableFolder() { return folderOf(programPath()); }

}  // namespace vimbrel
