#include "executable_folder.h"

#include <windows.h>

#include <vector>

#include "sjis.h"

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
    std::size_t end = 0;
    sjis::forEachSingleByte(path, [&](std::size_t at, char c) {
        if (c == '\\' || c == '/') end = at + 1;
    });
    return path.substr(0, end);
}

std::string executableFolder() { return folderOf(programPath()); }

}  // namespace vimbrel
