#pragma once

#include <string>

namespace vimbrel {

// Where the two working files go. The executable's own folder wherever it can
// be written there (a source build, a portable install); otherwise (an
// installed program, whose folder belongs to the system) a per-user folder:
// on Windows %LOCALAPPDATA%\vimbrel\; elsewhere the user's cache folder by the
// XDG base directory rules: $XDG_CACHE_HOME/vimbrel/, else $HOME/.cache/vimbrel/.
struct WorkingFolderPlaces {
    std::string executableFolder;  // with its trailing separator
    bool executableFolderWritable = false;
    std::string xdgCacheHome{};  // the variable's value; empty when unset or on Windows
    std::string home{};          // the user's home folder; empty when unknown or on Windows
    std::string localAppData{};  // Windows' per-user local application data folder; empty when unknown or elsewhere
};

// The folder, with its trailing separator ("\" under a Windows folder, else
// "/"). A folder that is not absolute is ignored (relative XDG_CACHE_HOME, as
// the rules say); with no usable per-user folder, the executable's folder stays
// (and the first file written there gives the usual "cannot create" failure).
std::string chooseWorkingFolder(const WorkingFolderPlaces& places);

// `folder` ending in one "\" (or "/"), read character by character in code
// page 932, where a last byte 0x5C may be the trail byte of "表".
std::string withBackslash(std::string folder);

// True when this process may create files in `folder`.
bool folderIsWritable(const std::string& folder);

// Creates `folder` and its missing parents, each private to the user (0700;
// on Windows they take the access of the folder above, under the local
// application data folder the user's alone); true when it is there afterwards.
bool makeFolder(const std::string& folder);

// The choice for this process: probes the executable's folder, reads the
// environment (HOME, else the password database; on Windows LOCALAPPDATA,
// else the shell's folder), and creates the per-user folder when that is the
// one chosen.
std::string workingFolderFor(const std::string& executableFolder);

}  // namespace vimbrel
