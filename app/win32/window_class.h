#pragma once

#include <windows.h>

namespace vimbrel {

// Registers one of the program's own window classes (arrow cursor, this
// module), once: a class already registered is taken as it is. `background`
// and `icon` may be null. Throws Failure naming `role` when the system refuses.
void registerWindowClass(const char* name, WNDPROC proc, HBRUSH background, HICON icon, const char* role);

}  // namespace vimbrel
