#include "lookup/working_folder.h"

#include <cstddef>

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

// A lead byte of code page 932 (Shift-JIS), the tool's code page.
bool isLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Read character by character: a last byte 0x5C may be the trail byte of a
// double-byte character (such as "表") rather than a "\".
bool endsInWindowsSeparator(const std::string& folder) {
    bool separator = false;
    for (std::size_t i = 0; i < folder.size(); ++i) {
        separator = folder[i] == '\\' || folder[i] == '/';
        if (isLeadByte(static_cast<unsigned char>(folder[i])) && i + 1 < folder.size()) ++i;
    }
    return separator;
}

std::string withBackslash(std::string folder) {
    if (!endsInWindowsSeparator(folder)) folder += '\\';
    return folder;
}

}  // namespace

std::string chooseWorkingFolder(const WorkingFolderPlaces& places) {
    if (places.executableFolderWritable) return places.executableFolder;
    if (isAbsoluteWindows(places.localAppData)) return withBackslash(places.localAppData) + "vimbrel\\";
    if (isAbsolute(places.xdgCacheHome)) return withSlash(places.xdgCacheHome) + "vimbrel/";
    if (isAbsolute(places.home)) return withSlash(places.home) + ".cache/vimbrel/";
    return places.executableFolder;
}

}  // namespace vimbrel
