#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace vimbrel::service::update {

// A file written into the data folder without a name yet (O_TMPFILE): it
// vanishes with its descriptor unless the folder installs it.
struct StagedFile {
    std::string name;  // the name it takes in the folder
    UniqueFd file;
};

// The service's updatable data folder, held by one update at a time:
//   NAME...            the release in use, which the service's folder watch reloads
//   installed-release  "package@version integrity" of that release
//   previous/          the release before it, the same files, for a rollback
// Files come in only whole: written unnamed, synced, linked under a hidden
// name and renamed over the old one, so a reader sees the old file or the
// new one, never a part.
class DataFolder {
public:
    static constexpr const char* kStateFile = "installed-release";
    static constexpr const char* kPrevious = "previous";

    // Throws Failure when the folder cannot be opened or another update holds it.
    explicit DataFolder(std::string path);

    const std::string& path() const { return path_; }
    UniqueFd newFile() const;  // an unnamed file in the folder, for StagedFile

    std::optional<std::string> installedRelease() const;  // the state file's line
    std::optional<std::string> previousRelease() const;
    bool holds(const std::string& name) const;
    bool previousHolds(const std::string& name) const;
    std::string previousPath(const std::string& name) const;

    // Keeps the files of the release in use (and its state) in previous/,
    // then puts `files` and the new state in place.
    void install(std::vector<StagedFile>& files, const std::string& releaseLine);
    // Exchanges each of `names` and the state file with its copy in previous/, each at once.
    void swapWithPrevious(const std::vector<std::string>& names);

private:
    void keepAsPrevious(const std::string& name);
    void putInPlace(int fd, const std::string& name);
    void removeLeftovers(int dir) const;
    std::optional<std::string> readState(int dir) const;
    int previousDir();  // opened (and made) on first use

    std::string path_;
    UniqueFd dir_;
    UniqueFd previous_;
};

// Writes all of `size` bytes; throws Failure naming `what` (ENOSPC, EFBIG, EIO...).
void writeAll(int fd, const char* data, std::size_t size, const std::string& what);

}  // namespace vimbrel::service::update
