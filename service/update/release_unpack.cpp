/*
 * Copies selected members of a gzip-compressed tar, read with libarchive from a descriptor, each
 * into a fresh file from the caller's factory. It rejects the whole archive on an escaping path,
 * on a wanted member that is not a plain file or that repeats, on sparse or oversized data, or on
 * a missing required member. unpackMembers walks the headers, staysInside and belowTopFolder vet
 * and shorten each path, and copyMemberData copies one member's blocks. Every rejection throws
 * Failure.
 */
#include "service/update/release_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/failure.h"

namespace vimbrel::service::update {

namespace {

// Deleter so that archive_read_free releases the archive handle on every exit, including a thrown
// Failure.
struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

std::string archiveError(archive* a) {
    const char* e = archive_error_string(a);
    // A null message is reported as "unreadable" rather than building a std::string from null.
    return e ? e : "unreadable";
}

// Relative, no "." or ".." step, no empty step.
bool staysInside(const std::string& path) {
    if (path.empty() || path.front() == '/') return false;
    std::size_t start = 0;
    // Walks the slash-separated steps. Testing with <= lets a path ending in '/' yield one last
    // empty step, which is accepted, as is a final ".". For "package/../x" the second step is ".."
    // and the path is refused; "a//b" is refused by its empty middle step.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string step = path.substr(start, end - start);
        if (step == ".." || (step == "." && end != path.size())) return false;
        if (step.empty() && end != path.size()) return false;
        start = end + 1;
    }
    return true;
}

// npm packs everything under one top folder ("package/" by custom).
std::string belowTopFolder(const std::string& path) {
    std::size_t slash = path.find('/');
    // With no slash the name is empty, so a top-level entry such as "package" matches no wanted
    // member.
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

void copyMemberData(archive* a, int fd, const std::string& name, std::uint64_t maxBytes) {
    std::uint64_t written = 0;
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        int rc = archive_read_data_block(a, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) return;
        if (rc != ARCHIVE_OK) throw Failure("the tarball's " + name + " cannot be read: " + archiveError(a));
        // Sparse members come with holes: the blocks land where they belong.
        if (static_cast<std::uint64_t>(offset) != written || written + size > maxBytes)
            throw Failure("the tarball's " + name + " is larger than " + std::to_string(maxBytes) + " bytes or sparse");
        writeAll(fd, static_cast<const char*>(block), size, name);
        written += size;
    }
}

}  // namespace

std::vector<StagedFile> unpackMembers(int tarball, const std::vector<WantedMember>& wanted,
                                      const std::function<UniqueFd()>& newFile, std::uint64_t maxBytes) {
    // The tarball has just been written through this descriptor, so its offset sits at the end;
    // reading starts again from byte 0.
    if (::lseek(tarball, 0, SEEK_SET) != 0) throw Failure("the tarball cannot be read again");
    std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_fd(a.get(), tarball, 1 << 16) != ARCHIVE_OK)
        throw Failure("the tarball cannot be read as tar.gz: " + archiveError(a.get()));

    std::vector<StagedFile> staged;
    for (;;) {
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(a.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        // ARCHIVE_WARN still gives a usable header, so only worse codes stop the read.
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
            throw Failure("the tarball cannot be read: " + archiveError(a.get()));
        const char* raw = archive_entry_pathname(entry);
        std::string path = raw ? raw : "";
        // Checked for every member, wanted or not, so one escaping path fails the whole tarball.
        if (!staysInside(path)) throw Failure("the tarball holds a member that leaves its folder: \"" + path + "\"");
        std::string name = belowTopFolder(path);
        auto want = std::find_if(wanted.begin(), wanted.end(), [&](const WantedMember& w) { return w.name == name; });
        if (want == wanted.end()) continue;  // read past, never written
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) || archive_entry_symlink(entry))
            throw Failure("the tarball's " + name + " is not a regular file");
        if (std::any_of(staged.begin(), staged.end(), [&](const StagedFile& s) { return s.name == name; }))
            throw Failure("the tarball holds " + name + " twice");
        StagedFile file{name, newFile()};
        // The member's data is copied now, before the next header is read, because libarchive
        // reads the stream once, in order.
        copyMemberData(a.get(), file.file.get(), name, maxBytes);
        staged.push_back(std::move(file));
    }
    // A member with required false may be absent; the returned list then simply lacks it.
    for (const auto& w : wanted)
        if (w.required && std::none_of(staged.begin(), staged.end(), [&](const StagedFile& s) { return s.name == w.name; }))
            throw Failure("the tarball holds no " + w.name);
    return staged;
}

}  // namespace vimbrel::service::update
