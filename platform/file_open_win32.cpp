#include "file_open.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

namespace vimbrel {

// Paths are the ANSI code page's bytes, as the tool converts no encodings.

UniqueFd openForReading(const std::string& path) {
    return UniqueFd(::_sopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO));
}

UniqueFd openForWriting(const std::string& path, bool truncate) {
    const int flags = _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | (truncate ? _O_TRUNC : 0);
    return UniqueFd(::_sopen(path.c_str(), flags, _SH_DENYNO, _S_IREAD | _S_IWRITE));
}

}  // namespace vimbrel
