/*
 * Provides the POSIX side of temp_dir.h: mkdtemp makes a uniquely named folder, and open files are
 * found by reading this process's descriptor links under /proc/self/fd.
 */
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "temp_dir.h"

namespace vimbrel::test {

std::filesystem::path makeTempFolder() {
    std::string templ = (std::filesystem::temp_directory_path() / "vimbrel-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in templ in place, so the string then names the new folder.
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    return templ;
}

bool openHere(const std::filesystem::path& path) {
    std::error_code ec;
    auto target = std::filesystem::weakly_canonical(path, ec);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code linkError;
        auto link = std::filesystem::read_symlink(entry.path(), linkError);
        if (!linkError && link == target) return true;
    }
    return false;
}

}  // namespace vimbrel::test
