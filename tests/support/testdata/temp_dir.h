#pragma once

#include <filesystem>
#include <string>

namespace vimbrel::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The folder with a trailing "/", as the working-file folder is passed around.
    std::string folder() const { return path_.string() + "/"; }
    std::filesystem::path file(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

// A fresh folder of its own under the system's temporary folder (per system).
std::filesystem::path makeTempFolder();

// True while some descriptor of this process refers to `path`.
bool openHere(const std::filesystem::path& path);

}  // namespace vimbrel::test
