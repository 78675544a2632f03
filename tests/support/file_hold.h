#pragma once

#include <cstdint>
#include <filesystem>

namespace vimbrel::test {

// An existing file kept open by "someone else", the way this system's other
// programs hold a file they use: on Linux an open descriptor with an exclusive
// flock, on Windows a handle opened for reading that lets others read and
// write. Released when it goes.
class FileHeldElsewhere {
public:
    explicit FileHeldElsewhere(const std::filesystem::path& path);  // throws std::runtime_error when it cannot
    ~FileHeldElsewhere();
    FileHeldElsewhere(const FileHeldElsewhere&) = delete;
    FileHeldElsewhere& operator=(const FileHeldElsewhere&) = delete;

private:
    std::intptr_t handle_ = -1;  // a descriptor, or a HANDLE
};

}  // namespace vimbrel::test
