/*
 * Opens the file for reading, sharing read and write access with others; the destructor closes the
 * handle.
 */
#include <windows.h>

#include <stdexcept>

#include "file_hold.h"

namespace vimbrel::test {

FileHeldElsewhere::FileHeldElsewhere(const std::filesystem::path& path) {
    HANDLE h = ::CreateFileA(path.string().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Throwing leaves the object unbuilt, so no destructor runs on an invalid handle.
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

FileHeldElsewhere::~FileHeldElsewhere() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

}  // namespace vimbrel::test
