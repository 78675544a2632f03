#include "file_open.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdint>

namespace vimbrel {

// Paths are the ANSI code page's bytes, as the tool converts no encodings.

UniqueFd openForReading(const std::string& path) {
    return UniqueFd(::_sopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO));
}

UniqueFd openForWriting(const std::string& path, bool truncate) {
    const int flags = _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | (truncate ? _O_TRUNC : 0);
    return UniqueFd(::_sopen(path.c_str(), flags, _SH_DENYNO, _S_IREAD | _S_IWRITE));
}

UniqueFd openExclusive(const std::string& path) {
    const int flags = _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT;
    return UniqueFd(::_sopen(path.c_str(), flags, _SH_DENYRW, _S_IREAD | _S_IWRITE));
}

// With no sharing the file cannot be opened again, even here: a duplicate of
// its handle, closed apart from the first and, unlike _dup's, not inherited.
UniqueFd sameFileAgain(int fd) {
    const HANDLE own = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    HANDLE copy = nullptr;
    if (own == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return UniqueFd();
    }
    UniqueFd again(::_open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_WRONLY | _O_BINARY | _O_NOINHERIT));
    if (!again) ::CloseHandle(copy);
    return again;
}

namespace {

// Opens the file behind `own` once more, for its attributes only (which no
// sharing mode refuses), and closes it again at once. Under wine that opens and
// closes a Unix description of the file of its own, so ext4 writes out an
// emptied file then, with nothing in it yet, and not at the close of the
// body's handle, after the body was written (see sameFileAgain in
// file_open_posix.cpp). Elsewhere a look that changes nothing.
void letGoOfTheEmptying(HANDLE own) {
    const HANDLE look = ::ReOpenFile(own, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (look != INVALID_HANDLE_VALUE) ::CloseHandle(look);
}

}  // namespace

// Through `fd` itself: a duplicate handle costs wine three round trips to its
// server (made, mapped and closed) and is the same Unix file there all the same.
bool cutHeldFile(int fd, std::uint64_t length) {
    if (!cutFile(fd, length)) return false;
    if (length == 0) letGoOfTheEmptying(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
    return true;
}

std::optional<std::uint64_t> fileLength(int fd) {
    const __int64 length = ::_filelengthi64(fd);
    if (length < 0) return std::nullopt;
    return static_cast<std::uint64_t>(length);
}

bool cutFile(int fd, std::uint64_t length) { return ::_chsize_s(fd, static_cast<__int64>(length)) == 0; }

// Windows tells no file's write-out state, nor wine its Unix file's.
bool onlyInMemory(int) { return false; }

}  // namespace vimbrel
