/*
 * Shows one failure in a modal stop box under the application title.
 */
#include "app/win32/error_display.h"

namespace vimbrel {

void showErrorBox(HWND owner, const std::string& text) {
    ::MessageBoxA(owner, text.c_str(), kApplicationTitle, MB_OK | MB_ICONSTOP);
}

}  // namespace vimbrel
