/*
 * Provides a scoped temporary folder and whole-file binary read and write helpers; the folder
 * comes from the per-system makeTempFolder and is removed recursively when the object goes.
 */
#include "temp_dir.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace vimbrel::test {

TempDir::TempDir() : path_(makeTempFolder()) {}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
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
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace vimbrel::test
