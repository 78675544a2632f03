/*
 * A TempDir makes a folder with a unique name under the system's temporary folder and removes it,
 * with everything in it, when the object goes. Also here: binary whole-file reading and writing,
 * and a check of whether this process holds a given file open.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace vimbrel::test {

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "vimbrel-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string itself, which is why the writable buffer is
    // passed.
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a file that failed to open throws as well.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

bool openHere(const std::filesystem::path& path) {
    std::error_code ec;
    // Canonical form lets a relative path, or one through a symbolic link, equal the absolute
    // targets that /proc reports. A failure leaves an empty path, which matches no link.
    auto target = std::filesystem::weakly_canonical(path, ec);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code linkError;
        auto link = std::filesystem::read_symlink(entry.path(), linkError);
        if (!linkError && link == target) return true;
    }
    return false;
}

}  // namespace vimbrel::test
