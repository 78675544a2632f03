#pragma once

#include <string>

namespace vimbrel {

// Where the two working files go. The executable's own folder wherever it can
// be written there (a source build); otherwise (an installed program, whose
// folder belongs to the system) the user's cache folder by the XDG base
// directory rules: $XDG_CACHE_HOME/vimbrel/, else $HOME/.cache/vimbrel/.
struct WorkingFolderPlaces {
    std::string executableFolder;  // with its trailing "/"
    bool executableFolderWritable = false;
    std::string xdgCacheHome;  // the variable's value; empty when unset
    std::string home;          // the user's home folder; empty when unknown
};

// The folder, with a trailing "/". A relative XDG_CACHE_HOME is ignored, as the
// rules say; with no usable home either, the executable's folder stays (and
// the first file written there gives the usual "cannot create" failure).
std::string chooseWorkingFolder(const WorkingFolderPlaces& places);

// True when this process may create files in `folder`.
bool folderIsWritable(const std::string& folder);

// Creates `folder` and its missing parents, each private to the user (0700);
// true when it is there afterwards.
bool makeFolder(const std::string& folder);

// The choice for this process: probes the executable's folder, reads the
// environment (HOME, else the password database), and creates the per-user
// folder when that is the one chosen.
std::string workingFolderFor(const std::string& executableFolder);

}  // namespace vimbrel
