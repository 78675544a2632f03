#include "executable_folder.h"

#include <unistd.h>

#include <vector>

namespace vimbrel {

namespace {

// The program's file as the kernel names it, symbolic links resolved.
std::string programPath() {
    // readlink() truncates silently, so a full buffer is taken as "maybe cut" and grown.
    for (std::vector<char> buffer(256);; buffer.resize(buffer.size() * 2)) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string executableFolder() { return folderOf(programPath()); }

}  // namespace vimbrel
