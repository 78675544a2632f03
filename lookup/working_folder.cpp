/*
 * Chooses the working folder from the places a platform file gathers, adding the trailing
 * separator that each choice needs.
 */
#include "lookup/working_folder.h"

#include <cstddef>

#include "platform/sjis.h"

namespace vimbrel {

namespace {

bool isAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// "C:\..." or "C:/...", or a UNC name "\\server\share".
bool isAbsoluteWindows(const std::string& path) {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return true;
    return path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
}

std::string withSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

std::string withBackslash(std::string folder) {
    std::size_t last = std::string::npos;
    // Only single-byte characters are looked at, so a 0x5C trail byte never counts as a separator:
    // "C:\表" ends in such a byte and still gets its "\".
    sjis::forEachSingleByte(folder, [&](std::size_t at, char c) {
        if (c == '\\' || c == '/') last = at;
    });
    if (folder.empty() || last != folder.size() - 1) folder += '\\';
    return folder;
}

// The first usable place wins. Example: an unwritable executable folder, a relative XDG_CACHE_HOME
// "c" and the home "/home/u" give "/home/u/.cache/vimbrel/".
std::string chooseWorkingFolder(const WorkingFolderPlaces& places) {
    if (places.executableFolderWritable) return places.executableFolder;
    if (isAbsoluteWindows(places.localAppData)) return withBackslash(places.localAppData) + "vimbrel\\";
    if (isAbsolute(places.xdgCacheHome)) return withSlash(places.xdgCacheHome) + "vimbrel/";
    if (isAbsolute(places.home)) return withSlash(places.home) + ".cache/vimbrel/";
    return places.executableFolder;
}

}  // namespace vimbrel
