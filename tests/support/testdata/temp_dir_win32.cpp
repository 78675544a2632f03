#include <windows.h>

#include <random>
#include <stdexcept>
#include <string>

#include "temp_dir.h"

namespace vimbrel::test {

std::filesystem::path makeTempFolder() {
    std::random_device entropy;
    std::mt19937 pick(entropy());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // CreateDirectory fails on a name already there, so a taken name is tried again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path dir = base / ("vimbrel-test-" + std::to_string(pick()));
        if (::CreateDirectoryA(dir.string().c_str(), nullptr)) return dir;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("cannot create a temporary folder");
}

// A file some handle still holds cannot be opened with no sharing at all.
bool openHere(const std::filesystem::path& path) {
    HANDLE h = ::CreateFileA(path.string().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
    ::CloseHandle(h);
    return false;
}

}  // namespace vimbrel::test
