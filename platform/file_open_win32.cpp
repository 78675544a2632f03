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

bool emptyHeldFile(int fd) { return emptyFile(fd); }

bool emptyFile(int fd) { return ::_chsize_s(fd, 0) == 0; }

}  // namespace vimbrel
