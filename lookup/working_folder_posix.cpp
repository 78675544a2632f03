/*
 * The POSIX side of the working folder: access() answers whether a folder is writable, folders are
 * created one path prefix at a time, and the environment supplies the places that
 * chooseWorkingFolder weighs.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "lookup/working_folder.h"

namespace vimbrel {

namespace {

std::string withSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string homeFolder() {
    std::string home = environment("HOME");
    if (!home.empty()) return home;
    // Reached only when HOME is unset or empty.
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return {};
}

}  // namespace

bool folderIsWritable(const std::string& folder) {
    // access() answers for the real user, read-only mounts included.
    return !folder.empty() && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool makeFolder(const std::string& folder) {
    const std::string path = withSlash(folder);
    // Starting the search at 1 skips the root's slash. Example: "/a/b" becomes "/a/b/", and mkdir
    // runs on "/a" and then on "/a/b", passing over any folder already there (EEXIST); the stat
    // below judges the outcome.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string workingFolderFor(const std::string& executableFolder) {
    // localAppData stays empty, so the Windows branch of the choice never applies here.
    const WorkingFolderPlaces places{executableFolder, folderIsWritable(executableFolder),
                                     environment("XDG_CACHE_HOME"), homeFolder()};
    const std::string folder = chooseWorkingFolder(places);
    if (folder != executableFolder) makeFolder(folder);  // a failure shows at the first file written there
    return folder;
}

}  // namespace vimbrel
