#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <atomic>
#include <cstdlib>

#include "lookup/working_folder.h"
#include "platform/sjis.h"
#include "platform/unique_fd.h"

namespace vimbrel {

namespace {

bool isFolder(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string localAppDataFolder() {
    std::string folder = environment("LOCALAPPDATA");
    if (!folder.empty()) return folder;
    char path[MAX_PATH];
    if (::SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK) return path;
    return {};
}

// A name no other probe of this process uses at the same time.
std::string probeName() {
    static std::atomic<unsigned> count{0};
    return "vimbrel-probe-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(count++) + ".tmp";
}

}  // namespace

bool folderIsWritable(const std::string& folder) {
    // Access rights on a Windows folder tell little (ACLs, the read-only flag a
    // folder ignores), so the probe makes a file there and deletes it again.
    if (folder.empty()) return false;
    const std::string probe = withBackslash(folder) + probeName();
    UniqueFd file(::_sopen(probe.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _SH_DENYRW,
                           _S_IREAD | _S_IWRITE));
    if (!file) return false;
    file.reset();
    return ::DeleteFileA(probe.c_str()) != 0;
}

bool makeFolder(const std::string& folder) {
    // Each folder along the way in turn; the root ("C:", "\\server") and the
    // folders already there refuse and are passed, and the last check judges.
    const std::string path = withBackslash(folder);
    sjis::forEachSingleByte(path, [&](std::size_t at, char c) {
        if (at > 0 && (c == '\\' || c == '/')) ::CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
    });
    return isFolder(path);
}

std::string workingFolderFor(const std::string& executableFolder) {
    const WorkingFolderPlaces places{.executableFolder = executableFolder,
                                     .executableFolderWritable = folderIsWritable(executableFolder),
                                     .localAppData = localAppDataFolder()};
    const std::string folder = chooseWorkingFolder(places);
    if (folder != executableFolder) makeFolder(folder);  // a failure shows at the first file written there
    return folder;
}

}  // namespace vimbrel
