#pragma once

#include <string>

namespace vimbrel {

// The folder of the running program's file, with this system's trailing
// separator ("/", or "\" on Windows), as the system names it: on Windows the
// ANSI code page's bytes. Empty when the system cannot tell.
std::string executableFolder();

// The folder part of `path`, up to and with its last separator of this system
// ("/"; on Windows "\" or "/", never the trail byte of a double-byte
// character); empty when `path` has none.
std::string folderOf(const std::string& path);

}  // namespace vimbrel
