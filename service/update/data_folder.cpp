/*
 * Looks after an exclusively locked data folder whose files are replaced whole, keeping the
 * release before it in previous/ for a rollback. The constructor opens and flocks the folder and
 * removes hidden ".NAME.incoming" leftovers there and in previous/. Callers take unnamed files
 * from newFile, fill them with writeAll, and hand them to install. install syncs everything,
 * hard-links the files in use into previous/, then links each new file under a hidden name and
 * renames it over its target, with the state file last. swapWithPrevious exchanges names in use
 * with their copies in previous/. The lock lasts as long as dir_ stays open.
 */
#include "service/update/data_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/failure.h"

namespace vimbrel::service::update {

namespace {

// "a.mmdb" becomes ".a.mmdb.incoming".
std::string incoming(const std::string& name) {
    return "." + name + ".incoming";
}

bool isIncoming(const std::string& name) {
    const std::string tail = ".incoming";
    // Needs at least one character between the dot and the suffix: ".x.incoming" matches,
    // "..incoming" does not.
    return name.size() > tail.size() + 1 && name[0] == '.' && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

bool existsAt(int dir, const std::string& name) {
    struct stat st{};
    // Symbolic links, directories and other non-regular entries do not count as held.
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Linking this path with AT_SYMLINK_FOLLOW gives an O_TMPFILE file a name; it needs /proc to be
// mounted.
std::string fdPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

void writeAll(int fd, const char* data, std::size_t size, const std::string& what) {
    // Loops over short writes and retries a write interrupted by a signal.
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure("cannot write " + what + ": " + std::strerror(errno));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

DataFolder::DataFolder(std::string path) : path_(std::move(path)) {
    dir_.reset(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_) throw Failure("the data folder " + path_ + " cannot be opened: " + std::strerror(errno));
    // LOCK_NB makes a second updater fail at once instead of waiting for the first.
    if (::flock(dir_.get(), LOCK_EX | LOCK_NB) != 0)
        throw Failure(errno == EWOULDBLOCK ? "another update is at work in " + path_
                                           : "the data folder " + path_ + " cannot be locked: " + std::strerror(errno));
    // A hidden name is only held between a link and its rename; an update
    // stopped there leaves one, which is never the service's.
    removeLeftovers(dir_.get());
    // O_NOFOLLOW keeps a symbolic link named previous from being opened; previous_ then stays
    // empty.
    UniqueFd previous(::openat(dir_.get(), kPrevious, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (previous) {
        removeLeftovers(previous.get());
        previous_ = std::move(previous);
    }
}

void DataFolder::removeLeftovers(int dir) const {
    // closedir closes the descriptor fdopendir was given, so a duplicate is handed over and dir
    // stays open; the duplicate shares the open file description, so the flock is kept.
    UniqueFd copy(::dup(dir));
    DIR* d = copy ? ::fdopendir(copy.release()) : nullptr;
    if (!d) return;
    // Names are collected first and unlinked only after closedir, so the scan never sees the
    // directory change under it.
    std::vector<std::string> left;
    while (dirent* e = ::readdir(d))
        if (isIncoming(e->d_name)) left.emplace_back(e->d_name);
    ::closedir(d);
    for (const auto& name : left) ::unlinkat(dir, name.c_str(), 0);
}

UniqueFd DataFolder::newFile() const {
    // The unnamed file lives on the folder's own filesystem, so linkat can later name it there;
    // the 0644 mode passed here is still cut by the umask.
    UniqueFd f(::openat(dir_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644));
    if (!f) throw Failure("cannot make a file in " + path_ + ": " + std::strerror(errno));
    // The data is public and the service may run as another user than the updater.
    ::fchmod(f.get(), 0644);
    return f;
}

std::optional<std::string> DataFolder::readState(int dir) const {
    UniqueFd f(::openat(dir, kStateFile, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!f) return std::nullopt;
    char buf[512];
    // A single read of at most 511 bytes. An empty file or a failed read counts as no state.
    ssize_t n = ::read(f.get(), buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    std::string line(buf, static_cast<std::size_t>(n));
    if (std::size_t nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
    return line;
}

std::optional<std::string> DataFolder::installedRelease() const {
    return readState(dir_.get());
}

std::optional<std::string> DataFolder::previousRelease() const {
    // previous_ is empty when previous/ did not exist at construction and previousDir has not yet
    // made it.
    return previous_ ? readState(previous_.get()) : std::nullopt;
}

bool DataFolder::holds(const std::string& name) const {
    return existsAt(dir_.get(), name);
}

bool DataFolder::previousHolds(const std::string& name) const {
    return previous_ && existsAt(previous_.get(), name);
}

std::string DataFolder::previousPath(const std::string& name) const {
    // Builds path text only; it does not check that the file exists.
    return path_ + "/" + kPrevious + "/" + name;
}

int DataFolder::previousDir() {
    if (previous_) return previous_.get();
    // An existing previous/ counts as made.
    if (::mkdirat(dir_.get(), kPrevious, 0755) != 0 && errno != EEXIST)
        throw Failure("cannot make " + path_ + "/" + kPrevious + ": " + std::strerror(errno));
    previous_.reset(::openat(dir_.get(), kPrevious, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!previous_) throw Failure("cannot open " + path_ + "/" + kPrevious + ": " + std::strerror(errno));
    return previous_.get();
}

// The file in use gets a second name in previous/ (a hard link: no copy); a
// name there with no file in use behind it goes.
void DataFolder::keepAsPrevious(const std::string& name) {
    int prev = previousDir();
    // A file the release in use lacks must not come back on a rollback, so its old copy is
    // removed.
    if (!holds(name)) {
        ::unlinkat(prev, name.c_str(), 0);
        return;
    }
    std::string hidden = incoming(name);
    ::unlinkat(prev, hidden.c_str(), 0);
    // linkat alone cannot overwrite, so the link goes under the hidden name and renameat then
    // replaces previous/NAME in one step.
    if (::linkat(dir_.get(), name.c_str(), prev, hidden.c_str(), 0) != 0 ||
        ::renameat(prev, hidden.c_str(), prev, name.c_str()) != 0) {
        // errno is saved before the cleanup unlinkat can change it.
        int e = errno;
        ::unlinkat(prev, hidden.c_str(), 0);
        throw Failure("cannot keep " + name + " for a rollback in " + path_ + "/" + kPrevious + ": " + std::strerror(e));
    }
}

void DataFolder::putInPlace(int fd, const std::string& name) {
    // Synced before it gets a name, so after a crash the name never points at unwritten data.
    if (::fsync(fd) != 0) throw Failure("cannot write " + name + " into " + path_ + ": " + std::strerror(errno));
    std::string hidden = incoming(name);
    ::unlinkat(dir_.get(), hidden.c_str(), 0);
    if (::linkat(AT_FDCWD, fdPath(fd).c_str(), dir_.get(), hidden.c_str(), AT_SYMLINK_FOLLOW) != 0 ||
        ::renameat(dir_.get(), hidden.c_str(), dir_.get(), name.c_str()) != 0) {
        int e = errno;
        ::unlinkat(dir_.get(), hidden.c_str(), 0);
        throw Failure("cannot put " + name + " into " + path_ + ": " + std::strerror(e));
    }
}

// The order matters. First all data is synced, while nothing in use has changed. Then the old
// files and state are linked into previous/, and that folder is synced. Only then are the new
// files renamed in, with the state last, so installed-release names the new release only once
// every file is in place.
void DataFolder::install(std::vector<StagedFile>& files, const std::string& releaseLine) {
    // Everything written and synced before the first rename: a full disk
    // stops the update here, with nothing in use touched.
    UniqueFd state = newFile();
    std::string text = releaseLine + "\n";
    writeAll(state.get(), text.data(), text.size(), std::string(kStateFile) + " into " + path_);
    for (auto& f : files)
        if (::fsync(f.file.get()) != 0)
            throw Failure("cannot write " + f.name + " into " + path_ + ": " + std::strerror(errno));

    for (const auto& f : files) keepAsPrevious(f.name);
    keepAsPrevious(kStateFile);
    // Makes the links in previous/ durable before the first file in use is replaced.
    if (::fsync(previousDir()) != 0) throw Failure("cannot sync " + path_ + "/" + kPrevious + ": " + std::strerror(errno));
    for (auto& f : files) putInPlace(f.file.get(), f.name);
    // The state file goes last, so it never names a release whose files are not all in place.
    putInPlace(state.get(), kStateFile);
    if (::fsync(dir_.get()) != 0) throw Failure("cannot sync " + path_ + ": " + std::strerror(errno));
}

// RENAME_EXCHANGE swaps two existing names in one step, and fails when either name is missing.
// Calling this twice with the same names swaps back. The state file is exchanged after the data
// files.
void DataFolder::swapWithPrevious(const std::vector<std::string>& names) {
    int prev = previousDir();
    std::vector<std::string> all = names;
    all.emplace_back(kStateFile);
    for (const auto& name : all)
        if (::renameat2(prev, name.c_str(), dir_.get(), name.c_str(), RENAME_EXCHANGE) != 0)
            throw Failure("cannot exchange " + name + " with its copy in " + path_ + "/" + kPrevious + ": " +
                          std::strerror(errno));
    ::fsync(prev);
    ::fsync(dir_.get());
}

}  // namespace vimbrel::service::update
