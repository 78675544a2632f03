#pragma once

#include <windows.h>

#include <string>

namespace vimbrel {

// The application title: the caption of every error box.
inline constexpr const char* kApplicationTitle = "Vimbrel-Tolsk-";

// One failure as the user sees it: a modal stop box over `owner` (may be null)
// with one OK button. `text` is final (the final-dot rule already applied), in
// the system's code page.
void showErrorBox(HWND owner, const std::string& text);

}  // namespace vimbrel
